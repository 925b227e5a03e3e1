#include "app/uUploaderApp.h"

// Members whose real bodies belong to parts of the application that are not in the tree
// yet. Each one is deleted from here when its real definition is added.

// Save-as command: placeholder until the command is written.
void uUploaderApp::FinishSaveAs() {}

// Main window: commands of the menu and the viewer wiring whose real bodies come with the
// photo commands, the login, the browser commands and the image viewer. Until then they
// do nothing at all, so that no menu item pretends to work.
void uUploaderApp::PhotoDoubleClick(GtkWidget*) {}
void uUploaderApp::DoViewImage() {}
void uUploaderApp::DoCloseAll() {}
void uUploaderApp::DoSignup() {}
void uUploaderApp::DoForgotPassword() {}
void uUploaderApp::DoPictureInfo() {}
void uUploaderApp::DoGotoAlbums() {}
void uUploaderApp::DoGotoPhotos() {}
void uUploaderApp::DoAbout() {}
void uUploaderApp::DoPrint() {}
void uUploaderApp::DoSaveAs() {}
void uUploaderApp::DoRotate(uRotation) {}
void uUploaderApp::DoRename() {}
void uUploaderApp::DoSetPictureInfo() {}
