/*
 * Holds the process-wide engine as a plain, non-owning pointer, null until one is installed.
 */
#include "keycodes/keyboard_layout_engine.h"

namespace keycodes {
namespace {

KeyboardLayoutEngine* g_engine = nullptr;

}  // namespace

KeyboardLayoutEngine* GetKeyboardLayoutEngine() { return g_engine; }

void SetKeyboardLayoutEngine(KeyboardLayoutEngine* engine) { g_engine = engine; }

}  // namespace keycodes
