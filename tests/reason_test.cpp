// Reasons are values; their words for the log and their texts for the
// player come from one table.
#include "config/localisation.h"
#include "mods/reason.h"
#include "platform/paths.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Walks every enum value from none to other by casting integers. Each reason except the
// detail-only ones must have its own non-empty words, and any text key must be distinct.
TEST(Reason, EveryReasonHasItsWordsAndAtMostOneText) {
    // Reasons told only through their detail.
    const std::set<Reason> detail_only = {Reason::none, Reason::transfer_error, Reason::other};
    std::set<std::string> words_seen, keys_seen;
    for (int i = static_cast<int>(Reason::none); i <= static_cast<int>(Reason::other); ++i) {
        const Reason r = static_cast<Reason>(i);
        // With no detail given, detail-only reasons have empty words.
        const std::string words = ReasonWords(Why(r));
        if (detail_only.count(r)) {
            EXPECT_EQ(words, "") << i;
            continue;
        }
        EXPECT_FALSE(words.empty()) << "reason " << i << " has no row of its own";
        EXPECT_TRUE(words_seen.insert(words).second) << "two reasons say " << words;
        if (const char* key = ReasonTextKey(r)) {
            EXPECT_TRUE(keys_seen.insert(key).second) << key;
        }
    }
}

TEST(Reason, WordsCarryTheDetailAndTextsFollowTheLanguage) {
    const struct {
        Why why;
        const char* words;
        bool has_text;
    } cases[] = {
        {Reason::disk_full, "disk full", true},
        {Why(Reason::http_status, "404"), "HTTP 404", false},
        {Why(Reason::cannot_disable, "Weather"), "cannot disable Weather", false},
        {Why(Reason::lock_file, "Not a directory"), "cannot create the download's lock file: Not a directory", false},
        {Why(Reason::other, "no such mod folder"), "no such mod folder", false},
        {Reason::managed_elsewhere, "another launcher manages the mods of this game folder", true},
        {Reason::game_running, "the game is running", true},
        {Reason::no_ca_bundle, "no CA certificate bundle found", true},
    };
    // Resets the localisation state before and after, so the loaded table does not reach other
    // tests.
    StartAfresh("config/localisation");
    {
        // The demo game root is used only while the table loads; the loaded texts stay after the
        // scope ends.
        const GameRootAt demo(std::string(VELMORA_SOURCE_DIR) + "/demo");
        EnsureTextTable();  // the Russian texts
    }
    for (const auto& c : cases) {
        EXPECT_EQ(ReasonWords(c.why), c.words);
        EXPECT_EQ(ReasonTextKey(c.why.reason) != nullptr, c.has_text) << c.words;
        // A reason with a key shows the looked-up text, which must differ from its log words. Any
        // other reason shows its words.
        if (c.has_text) {
            EXPECT_EQ(ReasonText(c.why), LookupText(ReasonTextKey(c.why.reason)));
            EXPECT_NE(ReasonText(c.why), c.words) << "shown in the player's language";
        } else {
            EXPECT_EQ(ReasonText(c.why), c.words) << "told in its own words";
        }
    }
    StartAfresh("config/localisation");
}

}  // namespace
