#include "app/uUploaderApp.h"

// Members whose real bodies belong to parts of the application that are not in the tree
// yet. Each one is deleted from here when its real definition is added.

// Upload state machine: with no upload machinery there is never a running upload.
void uUploaderApp::DoCancelUpload() {}
