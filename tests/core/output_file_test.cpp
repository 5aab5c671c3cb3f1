// SPDX-License-Identifier: GPL-2.0-or-later
// The one rule by which outputs reach the disk, on the cases the writers' end-to-end tests
// do not reach: chains and loops of links, a socket, a failed write, and a FIFO whose
// reader has gone (the process must survive it, and leave SIGPIPE as it found it).
#include "core/output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/binary_io.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ScratchDirTest {
 protected:
  static std::string slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(OutputFileTest, ChainOfLinksLeadsToTheFileWrittenAndLoopsAreRefused) {
  fs::create_directories("a/b");
  write("a/b/file", "earlier\n");
  fs::create_symlink("b/file", "a/first");  // relative to the link's own directory
  fs::create_symlink("a/first", "top");
  fs::create_symlink("loop2", "loop1");
  fs::create_symlink("loop1", "loop2");
  std::ostringstream out;
  EXPECT_TRUE(replace_file_contents("top", "new\n", out));
  EXPECT_EQ(slurp("a/b/file"), "new\n");
  EXPECT_TRUE(fs::is_symlink("top") && fs::is_symlink("a/first"));
  EXPECT_FALSE(replace_file_contents("loop1", "x", out));
  EXPECT_TRUE(fs::is_symlink("loop1") && fs::is_symlink("loop2"));
  EXPECT_EQ(out.str(), "");
}

TEST_F(OutputFileTest, SocketIsRefusedByName) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "sock");
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::ostringstream out;
  EXPECT_FALSE(OutputFile::open("sock", out).has_value());
  ::close(s);
  EXPECT_EQ(out.str(), "     \"sock\" is a socket: no output file takes its place.\n");
  EXPECT_TRUE(fs::is_socket("sock"));
}

TEST_F(OutputFileTest, DiscardedFileLeavesTheEarlierOneAndNoTemporary) {
  write("out.dat", "earlier\n");
  std::ostringstream out;
  {
    auto f = OutputFile::open("out.dat", out);
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(f->in_place());
    BinaryOut bin(f->fd());
    bin.put_bytes("half", 4);
    // Going out of scope without a commit: a writer that failed half way.
  }
  EXPECT_EQ(slurp("out.dat"), "earlier\n");
  for (const auto& e : fs::directory_iterator(".")) EXPECT_EQ(e.path().filename(), "out.dat");
}

TEST_F(OutputFileTest, FifoWhoseReaderHasGoneFailsTheWriteAndTheProcessGoesOn) {
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::ostringstream out;
  auto f = OutputFile::open("pipe", out);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->in_place());
  ::close(reader);
  BinaryOut bin(f->fd());
  bin.put_bytes("bytes nobody reads", 18);
  EXPECT_FALSE(f->commit(bin));
  EXPECT_EQ(f->error(), EPIPE);
  // SIGPIPE is unblocked again and none of it is pending.
  sigset_t mask, pending;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  struct stat st {};
  EXPECT_TRUE(::lstat("pipe", &st) == 0 && S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace dorun
