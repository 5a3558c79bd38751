#pragma once
// The data of discord-rpc's entry points (see discord_rpc.h), shared with
// the IPC client that sends them (discord_ipc.h).
#include <cstdint>

struct DiscordUser {
    const char* userId;
    const char* username;
    const char* discriminator;
    const char* avatar;
};

// Fields left null (or 0) are not sent.
struct DiscordRichPresence {
    const char* state;    // max 128 bytes
    const char* details;  // max 128 bytes
    int64_t startTimestamp;
    int64_t endTimestamp;
    const char* largeImageKey;   // max 32 bytes
    const char* largeImageText;  // max 128 bytes
    const char* smallImageKey;   // max 32 bytes
    const char* smallImageText;  // max 128 bytes
    const char* partyId;         // max 128 bytes
    int partySize;
    int partyMax;
    const char* matchSecret;     // max 128 bytes
    const char* joinSecret;      // max 128 bytes
    const char* spectateSecret;  // max 128 bytes
    int8_t instance;
};

// Every callback may be null. They run only inside Discord_RunCallbacks, on
// the thread that calls it; the pointers they get are valid for the call.
struct DiscordEventHandlers {
    void (*ready)(const DiscordUser* request);
    void (*disconnected)(int errorCode, const char* message);
    void (*errored)(int errorCode, const char* message);
    void (*joinGame)(const char* joinSecret);
    void (*spectateGame)(const char* spectateSecret);
    void (*joinRequest)(const DiscordUser* request);
};
