// The safety promises of Ips tested for real (POSIX only): writes that fail half-way, each
// call of the commit path made to fail, the process killed at random moments, symbolic links,
// permissions, a closed standard error, files that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ips/format/ips/ips.h"
#include "ips/tests/parsed.h"
#include "ips/tests/patch_builder.h"
#include "ips/tests/run_process.h"
#include "ips/tests/test_files.h"

namespace patcher::test {
namespace {

constexpr uid_t kNobody = 65534;

// Starts Ips; `in_child` runs in the child just before exec. Output goes to `out_fd` (or
// /dev/null when -1). Forked here rather than through the process library: the child has
// to change its own limits, user and descriptors before exec. -1 when it could not start.
pid_t Start(const std::vector<std::string>& args, const std::function<void()>& in_child = {},
            int out_fd = -1) {
  const std::string program = IpsProgram();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  if (pid == 0) {
    const int fd = out_fd >= 0 ? out_fd : open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    if (in_child) in_child();
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status, 128 + the signal's number when a signal ended it; -1 when there is no
// such child.
int Wait(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the child: Ips with the library that makes the calls `faults` names fail
// (fault_calls.cpp, with the rules of fault_rules.h).
void PreloadFaults(const std::string& faults) {
  setenv("LD_PRELOAD", FAULT_LIBRARY, 1);
  setenv("IPS_FAULTS", faults.c_str(), 1);
  // Under AddressSanitizer its runtime would insist on coming first.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// Runs Ips and collects its standard error.
int RunCollecting(const std::vector<std::string>& args, const std::function<void()>& in_child,
                  std::string& err) {
  char path[] = "/tmp/ips-safety-err.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return -1;
  }
  const int status = Wait(Start(args, in_child, fd));
  close(fd);
  err.clear();
  for (auto b : ReadFile(path)) err += static_cast<char>(b);
  unlink(path);
  return status;
}

class Safety : public TempDirTest {
 protected:
  // A ROM and a patch with many records and runs spread over it.
  void MakeFiles(std::size_t rom_size, int records) {
    rom_ = RandomBytes(rom_size, 7);
    std::mt19937 rng(11);
    PatchBuilder b;
    for (int i = 0; i < records; ++i) {
      std::uint32_t at = rng() % (rom_size - 300);
      if (i % 3 == 0) {
        b.Run(at, 1 + rng() % 200, static_cast<std::uint8_t>(rng()));
      } else {
        b.Record(at, RandomBytes(1 + rng() % 40, rng()));
      }
    }
    b.Record(static_cast<std::uint32_t>(rom_size - 1), {0x55, 0x66});  // grows by one byte
    b.Eof();
    patch_ = b.Bytes();
    ips::Patch parsed;
    ASSERT_FALSE(test::Into(ips::Parse(patch_), parsed).has_value());
    patched_ = ips::Apply(parsed, rom_);
    WriteFile(dir_ / "game.smc", rom_);
    WriteFile(dir_ / "fix.ips", patch_);
  }

  Buf rom_, patch_, patched_;
};

TEST_F(Safety, WriteFailingHalfWayLeavesRomAndNoTemporaryFile) {
  MakeFiles(4 << 20, 2000);
  // A write past 1 MiB fails with EFBIG (SIGXFSZ ignored, as a full disk would fail it).
  auto limit = [] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      1 << 20, 1 << 20
    };
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  std::string err;
  EXPECT_EQ(RunCollecting({P("game.smc"), P("fix.ips")}, limit, err), 2) << err;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), rom_);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips"}));

  // The same with -o: no output file, no temporary file.
  EXPECT_EQ(RunCollecting({"-o", P("out.smc"), P("game.smc"), P("fix.ips")}, limit, err), 2);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips"}));

  // Room for all of it: patched.
  auto roomy = [] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      5 << 20, 5 << 20
    };
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  EXPECT_EQ(RunCollecting({P("game.smc"), P("fix.ips")}, roomy, err), 0) << err;
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), patched_);
  EXPECT_EQ(ReadFile(dir_ / "game.smc.bak"), rom_);
}

// While another run holds the ROM's lock, a run that would replace the ROM waits, and then
// patches what it finds; --check and -o leave the ROM alone and do not wait.
// Making a patch writes it to a temporary file too: one that cannot be put in place and then
// cannot be removed is named, as an apply run names its own.
TEST_F(Safety, MakingAPatchNamesATemporaryItCannotRemove) {
  WriteFile(dir_ / "original.rom", RandomBytes(4096, 1));
  WriteFile(dir_ / "modified.rom", RandomBytes(4096, 2));
  std::string err;
  const int status = RunCollecting(
      {"--create", P("original.rom"), P("modified.rom"), P("hack.bps")},
      [] { PreloadFaults("rename:*/hack.bps:EIO;unlink:*/.hack.bps.ips-*.tmp:EBUSY"); }, err);
  EXPECT_EQ(status, 2) << err;
  EXPECT_NE(err.find("Ips: warning: a temporary file of this run could not be removed"),
            std::string::npos)
      << err;
  EXPECT_FALSE(stdfs::exists(dir_ / "hack.bps"));
}

TEST_F(Safety, ARunWaitsForTheLockOnTheRom) {
  MakeFiles(1 << 20, 100);
  const int held = open(P("game.smc").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::string err;
  EXPECT_EQ(RunCollecting({"--check", P("game.smc"), P("fix.ips")}, {}, err), 0) << err;
  EXPECT_EQ(RunCollecting({"-o", P("out.smc"), P("game.smc"), P("fix.ips")}, {}, err), 0) << err;
  const pid_t pid = Start({P("game.smc"), P("fix.ips")});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "did not wait for the lock";
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), rom_);
  close(held);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), patched_);
  EXPECT_EQ(ReadFile(dir_ / "game.smc.bak"), rom_);
}

TEST_F(Safety, KilledAtRandomMomentsRomIsOriginalOrPatched) {
  MakeFiles(6 << 20, 60000);
  // How long one whole run takes here.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start({P("game.smc"), P("fix.ips")})), 0);
  const auto full = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(ReadFile(dir_ / "game.smc"), patched_);
  const long full_us = std::chrono::duration_cast<std::chrono::microseconds>(full).count();

  std::mt19937 rng(1234);
  int original = 0, patched = 0;
  constexpr int kKills = 40;
  for (int i = 0; i < kKills; ++i) {
    // Back to the original ROM, no backup, nothing else.
    for (const std::string& name : Names()) {
      if (name != "fix.ips") stdfs::remove(dir_ / name);
    }
    WriteFile(dir_ / "game.smc", rom_);
    const int sig = i % 4 == 3 ? SIGTERM : SIGKILL;
    pid_t pid = Start({P("game.smc"), P("fix.ips")});
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (full_us * 5 / 4 + 1)));
    kill(pid, sig);
    const int status = Wait(pid);
    SCOPED_TRACE("kill " + std::to_string(i) + ", status " + std::to_string(status));

    const Buf now = ReadFile(dir_ / "game.smc");
    const bool is_original = now == rom_, is_patched = now == patched_;
    ASSERT_TRUE(is_original || is_patched) << "ROM half-written";
    original += is_original;
    patched += is_patched;
    const bool has_backup = stdfs::exists(dir_ / "game.smc.bak");
    if (is_patched) {
      ASSERT_TRUE(has_backup) << "patched without a backup";
    }
    if (has_backup) {
      ASSERT_EQ(ReadFile(dir_ / "game.smc.bak"), rom_) << "backup not original";
    }
    if (status == 0) {
      ASSERT_TRUE(is_patched);
    }
    if (sig == SIGTERM) {
      // A handled signal removes the temporary file.
      for (const std::string& name : Names()) {
        EXPECT_TRUE(name == "fix.ips" || name == "game.smc" || name == "game.smc.bak") << name;
      }
    }
  }
  RecordProperty("original", original);
  RecordProperty("patched", patched);
  std::printf("%d kills: ROM original %d times, fully patched %d times\n", kKills, original,
              patched);
  EXPECT_GT(original, 0);
}

TEST_F(Safety, SymbolicLinkIsPatchedAtItsTarget) {
  MakeFiles(64 << 10, 50);
  stdfs::create_directory(dir_ / "real");
  stdfs::rename(dir_ / "game.smc", dir_ / "real" / "game.smc");
  stdfs::create_symlink("real/game.smc", dir_ / "link.smc");
  std::string err;
  ASSERT_EQ(RunCollecting({P("link.smc"), P("fix.ips")}, {}, err), 0) << err;
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "link.smc"));
  EXPECT_EQ(stdfs::read_symlink(dir_ / "link.smc"), "real/game.smc");
  EXPECT_EQ(ReadFile(dir_ / "real" / "game.smc"), patched_);
  EXPECT_EQ(ReadFile(dir_ / "real" / "game.smc.bak"), rom_);
  EXPECT_FALSE(stdfs::exists(dir_ / "link.smc.bak"));
  EXPECT_EQ(Names(), (std::set<std::string>{"fix.ips", "link.smc", "real"}));

  // A link that leads nowhere, and a link to the patch itself.
  stdfs::create_symlink("nowhere.smc", dir_ / "dangling.smc");
  EXPECT_EQ(RunCollecting({P("dangling.smc"), P("fix.ips")}, {}, err), 2) << err;
  EXPECT_NE(err.find("dangling.smc"), std::string::npos) << err;
  stdfs::create_symlink("fix.ips", dir_ / "patch-link.smc");
  EXPECT_EQ(RunCollecting({P("patch-link.smc"), P("fix.ips")}, {}, err), 64) << err;
  EXPECT_NE(err.find("same file"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir_ / "fix.ips"), patch_);
}

// -o writes through a symbolic link to the file it leads to; one that leads nowhere is
// refused, rather than replaced by a file or followed to create one somewhere else.
TEST_F(Safety, OutputThroughSymbolicLinks) {
  MakeFiles(64 << 10, 50);
  WriteFile(dir_ / "old.smc", {1, 2, 3});
  stdfs::create_symlink("old.smc", dir_ / "live.smc");
  std::string err;
  ASSERT_EQ(RunCollecting({"-o", P("live.smc"), P("game.smc"), P("fix.ips")}, {}, err), 0) << err;
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "live.smc"));
  EXPECT_EQ(ReadFile(dir_ / "old.smc"), patched_);

  stdfs::create_symlink("elsewhere/new.smc", dir_ / "dangling.smc");
  EXPECT_EQ(RunCollecting({"-o", P("dangling.smc"), P("game.smc"), P("fix.ips")}, {}, err), 2);
  EXPECT_NE(err.find("leads nowhere"), std::string::npos) << err;
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "dangling.smc"));
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), rom_);
}

TEST_F(Safety, PermissionsAreKept) {
  MakeFiles(64 << 10, 50);
  for (mode_t mode : {0640, 0600, 0755, 0604}) {
    WriteFile(dir_ / "game.smc", rom_);
    stdfs::remove(dir_ / "game.smc.bak");
    ASSERT_EQ(chmod((dir_ / "game.smc").c_str(), mode), 0);
    std::string err;
    ASSERT_EQ(RunCollecting({P("game.smc"), P("fix.ips")}, {}, err), 0) << err;
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "game.smc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadFile(dir_ / "game.smc"), patched_);
    ASSERT_EQ(stat((dir_ / "game.smc.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  // -o: an existing output keeps its mode; a new one takes the ROM's.
  WriteFile(dir_ / "out.smc", {1});
  chmod((dir_ / "out.smc").c_str(), 0600);
  chmod((dir_ / "game.smc").c_str(), 0644);
  std::string err;
  ASSERT_EQ(RunCollecting({"-o", P("out.smc"), P("game.smc"), P("fix.ips")}, {}, err), 0);
  ASSERT_EQ(RunCollecting({"-o", P("new.smc"), P("game.smc"), P("fix.ips")}, {}, err), 0);
  struct stat st {};
  stat((dir_ / "out.smc").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  stat((dir_ / "new.smc").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Safety, UnreadableAndReadOnlyFilesAreClearErrors) {
  MakeFiles(64 << 10, 50);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // As the user "nobody", in a directory of its own: a patch it may not read, a ROM it may
  // not write.
  ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod((dir_ / "fix.ips").c_str(), 0600), 0);  // root's, unreadable for nobody
  auto as_nobody = [] {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
  };
  std::string err;
  EXPECT_EQ(RunCollecting({P("game.smc"), P("fix.ips")}, as_nobody, err), 2) << err;
  EXPECT_NE(err.find("fix.ips: cannot open the patch: Permission denied"), std::string::npos)
      << err;
  ASSERT_EQ(chmod((dir_ / "fix.ips").c_str(), 0644), 0);
  ASSERT_EQ(chmod((dir_ / "game.smc").c_str(), 0444), 0);
  EXPECT_EQ(RunCollecting({P("game.smc"), P("fix.ips")}, as_nobody, err), 2) << err;
  EXPECT_NE(err.find("game.smc"), std::string::npos) << err;
  ASSERT_EQ(chmod((dir_ / "game.smc").c_str(), 0000), 0);
  EXPECT_EQ(RunCollecting({P("game.smc"), P("fix.ips")}, as_nobody, err), 2) << err;
  EXPECT_NE(err.find("game.smc: cannot open the ROM: Permission denied"), std::string::npos) << err;
  ASSERT_EQ(chmod((dir_ / "game.smc").c_str(), 0644), 0);
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), rom_);
  EXPECT_EQ(Names(), (std::set<std::string>{"game.smc", "fix.ips"}));
  // Once the ROM is nobody's own, nobody may patch it.
  ASSERT_EQ(chown((dir_ / "game.smc").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(RunCollecting({P("game.smc"), P("fix.ips")}, as_nobody, err), 0) << err;
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), patched_);
}

TEST_F(Safety, PipesAndDevicesAreNotFiles) {
  MakeFiles(64 << 10, 50);
  ASSERT_EQ(mkfifo((dir_ / "pipe.smc").c_str(), 0644), 0);
  std::string err;
  EXPECT_EQ(RunCollecting({P("pipe.smc"), P("fix.ips")}, {}, err), 2) << err;
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
  EXPECT_EQ(RunCollecting({P("game.smc"), "/dev/null"}, {}, err), 2) << err;
  EXPECT_EQ(RunCollecting({P("game.smc"), P("pipe.smc")}, {}, err), 2) << err;
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), rom_);
}

TEST_F(Safety, ClosedStandardErrorNeverStopsAPatch) {
  MakeFiles(1 << 20, 500);
  // The window was closed: the read end of the pipe carrying the output is gone.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  pid_t pid = Start({P("game.smc"), P("fix.ips")}, {}, fds[1]);
  close(fds[1]);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), patched_);
  EXPECT_EQ(ReadFile(dir_ / "game.smc.bak"), rom_);
  // Errors too end with their own status, not with SIGPIPE.
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  WriteFile(dir_ / "bad.ips", {'P', 'A', 'T', 'C', 'H'});
  pid = Start({P("game.smc"), P("bad.ips")}, {}, fds[1]);
  close(fds[1]);
  EXPECT_EQ(Wait(pid), 1);
  // A closed terminal: SIGHUP, once Ips has set itself up, is ignored.
  WriteFile(dir_ / "game.smc", rom_);
  stdfs::remove(dir_ / "game.smc.bak");
  pid = Start({P("game.smc"), P("fix.ips")});
  bool hup_ignored = false, ended = false;
  for (int i = 0; i < 20000 && !hup_ignored && !ended; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigIgn:", 0) == 0) {
        hup_ignored = std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGHUP - 1));
      }
      if (line.rfind("State:", 0) == 0) ended = line.find('Z') != std::string::npos;
    }
    if (!hup_ignored) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  if (!ended) {
    kill(pid, SIGHUP);
    EXPECT_TRUE(hup_ignored);
  }  // else it finished before it could be reached: nothing to test this time
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(ReadFile(dir_ / "game.smc"), patched_);
  // Standard output and error closed altogether.
  pid = Start({"--version"}, [] {
    close(1);
    close(2);
  });
  EXPECT_EQ(Wait(pid), 0);
}

// One call of the commit path made to fail (docs/commit.md), on real files: each row names the
// calls that fail (fault_calls.cpp) and what the run must then say and leave. Whatever fails,
// the ROM is wholly the original or wholly the result, and only a run that says 0 changed it;
// a run that fails leaves no backup of its own and an earlier one as it was; a temporary
// file that could not be removed is named in a warning, and nothing else of the run stays.
enum class Mode { kInPlace, kNoBackup, kOutput, kCheck, kStack };

struct FaultCase {
  const char* name;
  Mode mode;
  const char* faults;  // IPS_FAULTS
  int status;
  const char* said = "";      // in standard error
  const char* not_said = "";  // nowhere in standard error
  bool leaves_temporary = false;
  // The calls fail only while a backup is made: a run that finds an earlier one makes none
  // and succeeds.
  bool making_backup = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name << " (" << c.faults << ")"; }

const FaultCase kFaultCases[] = {
    // The result written beside the ROM.
    {.name = "WritingTheResultFails",
     .mode = Mode::kInPlace,
     .faults = "write:*/.game.smc.ips-*.tmp:ENOSPC",
     .status = 2,
     .said = "No space left on device"},
    {.name = "ASecondWriteFails",
     .mode = Mode::kInPlace,
     .faults = "write:*/.game.smc.ips-*.tmp:EIO:2",
     .status = 2,
     .said = "cannot write the patched file"},
    {.name = "TheKernelsCopyOfTheTailFailsAndIsDoneByHand",
     .mode = Mode::kInPlace,
     .faults = "copy_file_range:*/.game.smc.ips-*.tmp:EIO",
     .status = 0},
    {.name = "TheCopyByHandFailsToo",
     .mode = Mode::kInPlace,
     .faults = "copy_file_range:*/.game.smc.ips-*.tmp:EIO;write:*/.game.smc.ips-*.tmp:ENOSPC:3",
     .status = 2},
    {.name = "FlushingTheResultFails",
     .mode = Mode::kInPlace,
     .faults = "fsync:*/.game.smc.ips-*.tmp:EIO",
     .status = 2,
     .said = "the ROM is as it was"},
    // The backup: a hard link, else a copy put in place by a link, else by a rename.
    {.name = "TheBackupsLinkFails",
     .mode = Mode::kInPlace,
     .faults = "link:*/game.smc.bak:EIO",
     .status = 2,
     .said = "cannot keep the original ROM here; nothing was written"},
    {.name = "NoHardLinksSoTheBackupIsCopied",
     .mode = Mode::kInPlace,
     .faults = "link:*/game.smc.bak:EPERM:1",
     .status = 0},
    {.name = "NoLinksAtAllSoTheCopyIsRenamed",
     .mode = Mode::kInPlace,
     .faults = "link:*/game.smc.bak:EPERM",
     .status = 0},
    {.name = "WritingTheBackupsCopyFails",
     .mode = Mode::kInPlace,
     .faults = "link:*/game.smc.bak:EPERM;write:*/.game.smc.bak.ips-*.tmp:ENOSPC",
     .status = 2,
     .said = "cannot keep the original ROM here",
     .making_backup = true},
    {.name = "FlushingTheBackupsCopyFails",
     .mode = Mode::kInPlace,
     .faults = "link:*/game.smc.bak:EPERM;fsync:*/.game.smc.bak.ips-*.tmp:EIO",
     .status = 2,
     .said = "cannot keep the original ROM here",
     .making_backup = true},
    {.name = "RenamingTheBackupsCopyFails",
     .mode = Mode::kInPlace,
     .faults = "link:*/game.smc.bak:EPERM;rename:*/game.smc.bak:EIO",
     .status = 2,
     .said = "cannot keep the original ROM here",
     .making_backup = true},
    {.name = "TheCopysTemporaryNameCannotBeRemoved",
     .mode = Mode::kInPlace,
     .faults = "link:*/game.smc.bak:EPERM:1;unlink:*/.game.smc.bak.ips-*.tmp:EBUSY",
     .status = 0,
     .leaves_temporary = true,
     .making_backup = true},
    // The rename over the ROM, and the backup taken back when it fails: a hard link left
    // behind would be the ROM's own file rather than a copy of it.
    {.name = "TheRenameOverTheRomFails",
     .mode = Mode::kInPlace,
     .faults = "rename:*/game.smc:EIO",
     .status = 2,
     .said = "the ROM is as it was",
     .not_said = "cannot remove"},
    {.name = "TheRenameFailsAfterACopiedBackup",
     .mode = Mode::kInPlace,
     .faults = "link:*/game.smc.bak:EPERM:1;rename:*/game.smc:EIO",
     .status = 2,
     .said = "the ROM is as it was"},
    // As on Windows while another program maps the ROM: the backup is moved aside and
    // removed there.
    {.name = "TheBackupCannotBeRemovedAndIsMovedAside",
     .mode = Mode::kInPlace,
     .faults = "rename:*/game.smc;unlink:*/game.smc.bak:EBUSY",
     .status = 2,
     .said = "the ROM is as it was",
     .not_said = "cannot remove"},
    {.name = "TheBackupsRemovalOnlyPretends",
     .mode = Mode::kInPlace,
     .faults = "rename:*/game.smc;unlink:*/game.smc.bak:pretend",
     .status = 2,
     .said = "the ROM is as it was",
     .not_said = "cannot remove"},
    {.name = "TheCopiedBackupCannotBeRemovedAndIsMovedAside",
     .mode = Mode::kInPlace,
     .faults = "link:*/game.smc.bak:EPERM:1;rename:*/game.smc;unlink:*/game.smc.bak:EBUSY",
     .status = 2,
     .said = "the ROM is as it was",
     .not_said = "left there"},
    {.name = "TheResultsTemporaryCannotBeRemoved",
     .mode = Mode::kInPlace,
     .faults = "rename:*/game.smc;unlink:*/.game.smc.ips-*.tmp:EBUSY",
     .status = 2,
     .said = "the ROM is as it was",
     .leaves_temporary = true},
    {.name = "NoBackupAndTheRenameFails",
     .mode = Mode::kNoBackup,
     .faults = "rename:*/game.smc:EIO",
     .status = 2,
     .said = "the ROM is as it was"},
    // -o: nothing claims the ROM, and no output file appears unless whole.
    {.name = "OutputWritingFails",
     .mode = Mode::kOutput,
     .faults = "write:*/.out.smc.ips-*.tmp:ENOSPC",
     .status = 2},
    {.name = "OutputFlushingFails",
     .mode = Mode::kOutput,
     .faults = "fsync:*/.out.smc.ips-*.tmp:EIO",
     .status = 2,
     .said = "nothing was written"},
    {.name = "OutputRenameFails",
     .mode = Mode::kOutput,
     .faults = "rename:*/out.smc:EIO",
     .status = 2,
     .said = "nothing was written",
     .not_said = "ROM is as it was"},
    // --check makes none of these calls on the files.
    {.name = "CheckMakesNoneOfTheCalls",
     .mode = Mode::kCheck,
     .faults = "write:*/ips-test-*;copy_file_range:*;fsync:*;link:*;rename:*;unlink:*",
     .status = 0},
    // Several patches: each result before the last is a temporary file too.
    {.name = "StackWritingTheFirstResultFails",
     .mode = Mode::kStack,
     .faults = "write:*/.game.smc.ips-*.tmp:ENOSPC:1",
     .status = 2},
    {.name = "StackTheRenameFails",
     .mode = Mode::kStack,
     .faults = "rename:*/game.smc:EIO",
     .status = 2,
     .said = "the ROM is as it was"},
    {.name = "StackAResultBeforeTheLastCannotBeRemoved",
     .mode = Mode::kStack,
     .faults = "unlink:*/.game.smc.ips-*.tmp:EBUSY:1",
     .status = 0,
     .leaves_temporary = true},
};

class Fault : public Safety, public testing::WithParamInterface<FaultCase> {
 protected:
  // A ROM larger than the chunks the result is written in, and patches that leave its last
  // MiB alone: that tail is copied by the kernel. The second patch is for the stack runs.
  void SetUp() override {
    Safety::SetUp();
    rom_ = RandomBytes(3 << 20, 5);
    std::mt19937 rng(9);
    Buf first = rom_;
    PatchBuilder a, b;
    for (int i = 0; i < 40; ++i) {
      a.Record(rng() % (2 << 20), RandomBytes(1 + rng() % 30, rng()));
      b.Record(rng() % (2 << 20), RandomBytes(1 + rng() % 30, rng()));
    }
    a.Eof();
    b.Eof();
    ips::Patch pa, pb;
    ASSERT_FALSE(test::Into(ips::Parse(a.Bytes()), pa).has_value());
    ASSERT_FALSE(test::Into(ips::Parse(b.Bytes()), pb).has_value());
    patched_ = ips::Apply(pa, rom_);
    stacked_ = ips::Apply(pb, patched_);
    ASSERT_NE(patched_, rom_);
    WriteFile(dir_ / "fix.ips", a.Bytes());
    WriteFile(dir_ / "fix2.ips", b.Bytes());
  }

  std::vector<std::string> Args(Mode mode) const {
    std::vector<std::string> args{P("game.smc"), P("fix.ips")};
    switch (mode) {
      case Mode::kInPlace:
        break;
      case Mode::kNoBackup:
        args.insert(args.begin(), "--no-backup");
        break;
      case Mode::kOutput:
        args.insert(args.begin(), {"-o", P("out.smc")});
        break;
      case Mode::kCheck:
        args.insert(args.begin(), "--check");
        break;
      case Mode::kStack:
        args.push_back(P("fix2.ips"));
        break;
    }
    return args;
  }

  // Back to the ROM and the patches alone, with `earlier` as ROM.bak when given.
  void Reset(const Buf* earlier) {
    for (const std::string& name : Names()) {
      if (name != "fix.ips" && name != "fix2.ips") stdfs::remove(dir_ / name);
    }
    WriteFile(dir_ / "game.smc", rom_);
    if (earlier) WriteFile(dir_ / "game.smc.bak", *earlier);
  }

  Buf stacked_;
};

TEST_P(Fault, RomWhollyOldOrNewAndNothingLeftUnsaid) {
  const FaultCase& c = GetParam();
  const bool in_place = c.mode != Mode::kOutput && c.mode != Mode::kCheck;
  const Buf& result = c.mode == Mode::kStack ? stacked_ : patched_;
  const Buf earlier_backup = RandomBytes(100, 3);
  for (const Buf* earlier : {static_cast<const Buf*>(nullptr), &earlier_backup}) {
    SCOPED_TRACE(earlier ? "with an earlier backup" : "without a backup");
    Reset(earlier);
    std::string err;
    const int status = RunCollecting(
        Args(c.mode), [&c] { PreloadFaults(c.faults); }, err);
    const bool met = !(earlier && c.making_backup);
    EXPECT_EQ(status, met ? c.status : 0) << err;
    if (met) {
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
    if (*c.not_said) {
      EXPECT_EQ(err.find(c.not_said), std::string::npos) << err;
    }

    const Buf rom = ReadFile(dir_ / "game.smc");
    ASSERT_TRUE(rom == rom_ || rom == result) << "ROM half-written";
    const bool committed = in_place ? rom == result : stdfs::exists(dir_ / "out.smc");
    EXPECT_EQ(committed, c.mode != Mode::kCheck && status == 0);
    if (!in_place) {
      EXPECT_EQ(rom, rom_);
    }
    if (c.mode == Mode::kOutput && committed) {
      EXPECT_EQ(ReadFile(dir_ / "out.smc"), patched_);
    }

    const bool backs_up = committed && in_place && c.mode != Mode::kNoBackup;
    EXPECT_EQ(stdfs::exists(dir_ / "game.smc.bak"), earlier || backs_up);
    if (earlier) {
      EXPECT_EQ(ReadFile(dir_ / "game.smc.bak"), *earlier);
    } else if (backs_up) {
      EXPECT_EQ(ReadFile(dir_ / "game.smc.bak"), rom_);
    }

    // Anything else in the directory is a temporary file that a warning names.
    int left = 0;
    for (const std::string& name : Names()) {
      if (name == "game.smc" || name == "game.smc.bak" || name == "fix.ips" || name == "fix2.ips" ||
          name == "out.smc") {
        continue;
      }
      ++left;
      EXPECT_TRUE(name.front() == '.' && name.ends_with(".tmp")) << name;
      EXPECT_NE(err.find("Ips: warning: a temporary file of this run could not be removed; "
                         "delete it: " +
                         P(name) + ": "),
                std::string::npos)
          << name << "\n"
          << err;
    }
    EXPECT_EQ(left > 0, met && c.leaves_temporary) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(CommitSteps, Fault, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace patcher::test
