// The readiness notification: each installation of VerificationReadyProtocol after start-up is
// the platform's word that Secure Boot verification may be set up.
#pragma once
#include "uefi/boot_services.h"

// Creates the readiness event, whose notification is the Secure Boot set-up (SecureBootSetup),
// and registers it for VerificationReadyProtocol; it is not signalled now, so an instance
// installed before start-up is never seen. An event that cannot be created is not registered.
void WatchVerificationReady();
