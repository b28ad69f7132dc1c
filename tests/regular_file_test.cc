// What is read of a file is the file, up to the limit, whatever its size
// against the buffer, which grows as the file does.

#include "files/regular_file.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace {

TEST(RegularFile, WhatIsReadIsTheFileUpToTheLimit) {
  constexpr size_t kLimit = 100000;
  const size_t sizes[] = {0, 1, 16383, 16384, 16385, 32769, kLimit - 1, kLimit, kLimit + 1, 3 * kLimit};
  testing_support::TempDir dir;
  for (size_t size : sizes) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    testing_support::write_file(dir.file("f"), content);
    std::string data, error;
    bool truncated = true;
    ASSERT_TRUE(files::read_regular_file(dir.file("f"), kLimit, data, truncated, error)) << size << ": " << error;
    EXPECT_EQ(truncated, size > kLimit) << size;
    EXPECT_TRUE(data == content.substr(0, kLimit)) << size << " bytes read as " << data.size();
  }
}

}  // namespace
