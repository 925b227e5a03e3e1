#include "app/uUploaderApp.h"

// Members whose real bodies belong to parts of the application that are not in the tree
// yet. Each one is deleted from here when its real definition is added.
