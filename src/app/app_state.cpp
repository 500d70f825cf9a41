/*
 * Puts the whole shared state back to a freshly initialised AppState.
 */
#include "app/app_state.h"

AppState app;

void ResetAppState() {
  app = AppState{};
}
