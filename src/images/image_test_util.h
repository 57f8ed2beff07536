// Shared by the decoder tests: the pictures made by testdata/make_images.sh.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Folder holding the generated pictures: $ORRERY_IMAGES_DIR when it names a
// finished one, else made once per test program. Empty
// when a tool is missing, with the reason in *why.
const std::string& test_images_dir(std::string* why);
// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> read_bytes(const std::string& path);

// Skips the test unless the generated pictures are there; defines `dir`.
#define REQUIRE_TEST_IMAGES(dir)                       \
  std::string why_;                                    \
  const std::string& dir = test_images_dir(&why_);     \
  if (dir.empty()) GTEST_SKIP() << why_;
