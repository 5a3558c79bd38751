#pragma once
// The launcher's use of the Discord client: started during the shell's
// initialisation (with the client's default options), stopped during its
// shut-down. A new session stops a client left running.
#include "presence/discord_rpc.h"

void StartRichPresence(const DiscordClientOptions& options = {});
void StopRichPresence();
