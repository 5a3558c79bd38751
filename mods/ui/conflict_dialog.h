#pragma once
// The modal dialog that lists the files mods would share: a mod's enabling
// (DrawConflictDialog, drawn by the main screen after its right column while
// conflict_pending is set) and a profile switch ask the same question.
#include "mods/mod_conflicts.h"

#include <string>

void DrawConflictDialog();

enum class ConflictAnswer { none, force, cancel };

// One frame of the question: `heading` over the list of shared files, then
// "enable anyway" and "cancel" (Escape or B cancels too). It opens while
// `pending` is set; the caller acts on the answer and clears `pending`.
ConflictAnswer DrawConflictQuestion(const std::string& heading, const ConflictMap& conflicts, bool& pending);
