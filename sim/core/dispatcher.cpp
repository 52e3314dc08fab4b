/*
 * Runs a session's boot phases through a BootManager made for the one call.
 */
#include "sim/core/dispatcher.h"

#include "sim/core/boot_manager.h"
#include "sim/core/boot_session.h"

namespace sim {

DispatchResult RunDispatcher(BootSession& session) { return BootManager(session.Assembled()).Run(); }

}  // namespace sim
