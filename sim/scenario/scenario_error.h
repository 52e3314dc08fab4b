// What the scenario loader throws: a scenario that cannot be used. what() is the whole message,
// "FILE:LINE:COLUMN: what is wrong" (or "FILE: what is wrong" for a file that cannot be read),
// ready for the user; the parts are kept for readers that report it in their own form.
#pragma once
#include <stdexcept>
#include <string>

namespace sim {

class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(std::string file, int line, int column, std::string problem)
      : std::runtime_error(Format(file, line, column, problem)),
        file_(std::move(file)),
        line_(line),
        column_(column),
        problem_(std::move(problem)) {}

  const std::string& File() const { return file_; }
  int Line() const { return line_; }      // 0: the error is about the whole file
  int Column() const { return column_; }  // 0 with Line()
  const std::string& Problem() const { return problem_; }

 private:
  static std::string Format(const std::string& file, int line, int column, const std::string& problem) {
    if (line <= 0) return file + ": " + problem;
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + problem;
  }

  std::string file_;
  int line_;
  int column_;
  std::string problem_;
};

namespace scenario {

// A value that does not have the expected form; what() says what was expected. The reader that
// called the value parser adds the file, the position and the key.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace scenario
}  // namespace sim
