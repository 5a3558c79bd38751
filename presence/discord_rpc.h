#pragma once
// A small client of Discord's local IPC with the entry points of the
// discord-rpc library, which Debian does not package. The launcher calls only
// Discord_Initialize, Discord_ClearPresence and Discord_Shutdown (see
// rich_presence.cpp); the rest keeps the library's shape for other callers.
//
// Threads: all entry points are meant for one thread (the launcher's frame
// thread). Discord_Initialize starts an I/O worker that connects, retries and
// reconnects on its own; Discord_Shutdown stops and joins it.
#include "presence/discord_types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

// How the client is set up; the defaults are the launcher's.
struct DiscordClientOptions {
    // The user a Discord socket must belong to; -1: the process's own.
    long peer_uid = -1;
    // How long a peer that took the connection may take to answer the
    // handshake before the client hangs up and tries again later.
    std::chrono::milliseconds handshake_timeout{10000};
    // Starts the worker's thread; throws std::system_error when it cannot,
    // as std::thread does. Empty: a std::thread.
    std::function<std::thread(std::function<void()>)> start_thread;
};

// Starts the worker and returns at once; no running Discord costs no delay.
// With autoRegister set, registers this executable as the handler of
// discord-<applicationId>:// for the current user (failures are ignored).
// A second call while running is ignored. optionalSteamId is not used on
// Linux.
void Discord_Initialize(const char* applicationId, DiscordEventHandlers* handlers, int autoRegister,
                        const char* optionalSteamId);

// Discord_Initialize with a client set up by `options`.
void Discord_InitializeWith(const char* applicationId, DiscordEventHandlers* handlers, int autoRegister,
                            const DiscordClientOptions& options);

// Stops the worker, closes the connection and joins the thread. Returns
// promptly whatever the worker was doing. Harmless when not running.
void Discord_Shutdown();

// Delivers the events the worker has queued since the last call.
void Discord_RunCallbacks();

// Queues the activity (null: none); the latest one is sent once connected
// and again after every reconnect. Ignored when not running.
void Discord_UpdatePresence(const DiscordRichPresence* presence);
void Discord_ClearPresence();

// Our own query, since Discord_Initialize returns nothing: true between a
// Discord_Initialize that could start its worker and Discord_Shutdown.
bool Discord_IsRunning();
