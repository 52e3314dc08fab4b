// docs/scenario.md covers the format: a section for every table the loader reads, naming every
// key the table takes, so that the parser and the document cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario/scenario_schema.h"

namespace sim::test {
namespace {

struct Section {
  std::string heading;  // without the leading #s and the backticks
  std::string body;
};

std::vector<Section> Sections(const std::string& document) {
  std::vector<Section> sections;
  std::istringstream in(document);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) {
      std::string heading = line.substr(line.find_first_not_of('#'));
      std::erase(heading, '`');
      heading.erase(0, heading.find_first_not_of(' '));
      sections.push_back({heading, ""});
    } else if (!sections.empty()) {
      sections.back().body += line + "\n";
    }
  }
  return sections;
}

std::string Document() {
  std::ifstream in(DXE_SOURCE_DIR "/docs/scenario.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ScenarioDocument, StartsWithTheRuleForNewMachineElements) {
  std::string document = Document();
  std::replace(document.begin(), document.end(), '\n', ' ');  // the sentence may wrap
  EXPECT_LT(document.find("a change that adds a machine element adds its scenario keys, its JSON records, its "
                          "documentation and an example with it"),
            400u);
}

TEST(ScenarioDocument, DescribesEveryKeyTheLoaderTakes) {
  const std::vector<Section> sections = Sections(Document());
  ASSERT_FALSE(sections.empty());
  for (const scenario::TableSpec* table : scenario::kScenarioTables) {
    const auto section =
        std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.heading == table->title; });
    if (section == sections.end()) {
      ADD_FAILURE() << "no section headed " << table->title;
      continue;
    }
    for (const scenario::KeySpec& key : table->keys)
      EXPECT_NE(section->body.find("`" + std::string(key.name) + "`"), std::string::npos)
          << table->title << " does not describe " << key.name;
  }
}

}  // namespace
}  // namespace sim::test
