#include "app/uUploaderApp.h"

// The per-user state file. Loading runs from Init before the options are parsed, so that
// options win over stored values; saving runs on every orderly exit and when plug-in mode
// is ended by its signal.

void uUploaderApp::LoadAppState() {}

void uUploaderApp::SaveAppState() {}
