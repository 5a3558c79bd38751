#include "ui/scale.h"

namespace {
float scale = 1.0f;
}  // namespace

float UiScale() { return scale; }
void SetUiScale(float value) { scale = value; }
