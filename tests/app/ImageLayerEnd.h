#ifndef SENDRIFT_TESTS_APP_IMAGELAYEREND_H
#define SENDRIFT_TESTS_APP_IMAGELAYEREND_H

#include <gtest/gtest.h>

#include "app/uUploaderApp.h"
#include "image/uImage.h"
#include "tests/support/TestSupport.h"

namespace apptest {

// The loader threads and the logo live for the whole program; a test program that builds
// the main window stops them at its end, so that the leak check finds nothing running:
//   ::testing::AddGlobalTestEnvironment(new apptest::ImageLayerEnd)
class ImageLayerEnd : public ::testing::Environment {
 public:
  void SetUp() override { testsupport::EnsureGtk(); }
  void TearDown() override {
    if (gLogoImage) {
      gLogoImage->Release();
      gLogoImage = nullptr;
    }
    uImage::Shutdown();
  }
};

}  // namespace apptest

#endif
