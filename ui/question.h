#pragma once
// A small modal question centred on the launcher window (an uninstall's yes,
// a profile dialog): opened after any question already open, and closed by
// its two buttons, the safe one ("cancel") having the focus as it opens.
#include <string>

// Opens the popup `id` when it is not yet open and begins it; false when it
// is not drawn in this frame (another question goes first). After true, draw
// the body, then QuestionButtons, then ImGui::EndPopup().
bool BeginQuestion(const char* id);

enum class QuestionAnswer { none, yes, no };

// "yes" (`yes_caption`, disabled when !yes_allowed) and "cancel"; Escape or B
// answers "cancel". The caller acts on the answer and closes the popup when
// it is done with it.
QuestionAnswer QuestionButtons(const std::string& yes_caption, const char* yes_probe, const char* no_probe,
                               bool yes_allowed = true);
