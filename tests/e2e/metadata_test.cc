// What an in-place run keeps of the list besides its bytes: owner, group, permission bits,
// access list and other extended attributes, and the inode flags that a user may set. A run
// that cannot keep them all leaves the list alone. Real users (set in the run's process), real
// attributes and flags on the sandbox's file system.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/sandbox.h"

namespace {

const uid_t kOwner = 54321;   // the account that appends to the list
const gid_t kGroup = 54322;   // its group
const uid_t kReader = 54323;  // another account, named in access lists
const std::string kList = "one\r\nfrom the sysop\r\ntwo\r\n";
const std::string kCleaned = "one\r\ntwo\r\n";

// An access list as the kernel stores it in system.posix_acl_access / _default: a version
// word, then (tag, permissions, id) entries sorted by tag and id, all little-endian.
enum AclTag : uint16_t {
  kUserObj = 1,
  kUser = 2,
  kGroupObj = 4,
  kGroupEntry = 8,
  kMask = 0x10,
  kOtherEntry = 0x20
};
struct AclEntry {
  AclTag tag;
  uint16_t perm;  // 4 read, 2 write, 1 execute
  uint32_t id;    // for named entries
};

std::string AclBytes(const std::vector<AclEntry>& entries) {
  std::string b;
  auto put = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; i++) b += static_cast<char>(v >> (8 * i));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.tag == kUser || e.tag == kGroupEntry ? e.id : 0xFFFFFFFFu, 4);
  }
  return b;
}

// user::rw-, user:reader:rw-, group::r--, mask::r--, other::--- : the reader may only read
// (the mask cuts its write), and the mode shows the mask as its group bits (0640).
const std::string kNarrowMaskAcl = AclBytes(
    {{kUserObj, 6, 0}, {kUser, 6, kReader}, {kGroupObj, 4, 0}, {kMask, 4, 0}, {kOtherEntry, 0, 0}});
// What a directory hands its new files: the reader may read and write them.
const std::string kGenerousDefaultAcl = AclBytes(
    {{kUserObj, 6, 0}, {kUser, 6, kReader}, {kGroupObj, 4, 0}, {kMask, 6, 0}, {kOtherEntry, 0, 0}});
// A file capability (revision 2, CAP_NET_RAW permitted): only a privileged user may set one.
const std::string kCapability =
    std::string("\x00\x00\x00\x02", 4) + std::string("\x00\x20\x00\x00", 4) + std::string(12, '\0');

std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> out;
  std::vector<char> names(65536);
  ssize_t n = listxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    std::vector<char> value(65536);
    ssize_t v = getxattr(path.c_str(), name, value.data(), value.size());
    if (v >= 0) out[name] = std::string(value.data(), static_cast<size_t>(v));
  }
  return out;
}

// The inode flags (chattr's letters), 0 where the file system has none.
int FlagsOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  if (fd < 0) return -1;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  close(fd);
  return flags;
}

// Adds inode flags to the file; the reason when this file system refuses them.
std::string AddFlags(const std::string& path, int add) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  std::string why;
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    why = std::string("this file system has no inode flags: ") + std::strerror(errno);
  } else {
    flags |= add;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0 || FlagsOf(path) != flags)
      why = std::string("this file system refuses the flags: ") + std::strerror(errno);
  }
  if (fd >= 0) close(fd);
  return why;
}

struct Meta {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  std::map<std::string, std::string> attributes;
  int flags;
  bool operator==(const Meta&) const = default;
};

Meta MetaOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), Attributes(path),
          FlagsOf(path)};
}

std::ostream& operator<<(std::ostream& os, const Meta& m) {
  os << m.uid << ":" << m.gid << " mode " << std::oct << m.mode << " flags " << m.flags
     << std::dec;
  for (const auto& [k, v] : m.attributes) os << " " << k << "(" << v.size() << " bytes)";
  return os;
}

// Sets an attribute; the reason when this file system refuses it.
std::string SetAttribute(const std::string& path, const char* name, const std::string& value) {
  if (setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) return "";
  return std::string("the file system refuses ") + name + ": " + std::strerror(errno);
}

struct Mode {
  const char* what;
  std::vector<std::string> args;  // empty: configuration mode
};
const Mode kModes[] = {{"in place", {"LIST.TXT", "*SYSOP*"}}, {"configuration mode", {}}};

class Metadata : public Sandbox {
 protected:
  void SetUp() override {
    if (TargetIsWindows())
      GTEST_SKIP() << "owners, modes and POSIX attributes are this system's; Windows keeps its "
                      "own through the replacement call";
    if (geteuid() != 0) GTEST_SKIP() << "files of other users and a second user need root";
    Sandbox::SetUp();
    // Other users reach the sandbox; the program directory is root's until a test hands it
    // to the user who runs there (no other user may write where the memo lies).
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    WriteFile(Prog("SIFTOUT.CFG"), "LIST.TXT\r\n*SYSOP*\r\n");
  }

  // A fresh list and no memo, so that every run cleans the whole list.
  void FreshList() {
    std::remove(Cwd("LIST.TXT").c_str());
    std::remove(Cwd(kTmp).c_str());
    std::remove(Prog("SIFTOUT.IDX").c_str());
    WriteFile(Cwd("LIST.TXT"), kList);
  }
};

struct KeptCase {
  const char* what;
  // Gives the list (and the directory) what the case is about; answers why it cannot, or "".
  std::function<std::string(const std::string& list, const std::string& dir)> setup;
};

TEST_F(Metadata, ReplacementKeepsOwnerGroupModeAccessListAndAttributes) {
  const KeptCase kCases[] = {
      {"another user's list, mode 640",
       [](const std::string& list, const std::string&) {
         return chown(list.c_str(), kOwner, kGroup) == 0 && chmod(list.c_str(), 0640) == 0
                    ? ""
                    : "chown failed";
       }},
      {"set-group-ID and sticky bits",
       [](const std::string& list, const std::string&) {
         return chown(list.c_str(), kOwner, kGroup) == 0 && chmod(list.c_str(), 03660) == 0
                    ? ""
                    : "chown failed";
       }},
      {"extended attributes, one of them empty",
       [](const std::string& list, const std::string&) {
         std::string why = SetAttribute(list, "user.origin", "upload area 3");
         return why.empty() ? SetAttribute(list, "user.empty", "") : why;
       }},
      {"an access list whose mask is narrower than a named entry",
       [](const std::string& list, const std::string&) {
         if (chown(list.c_str(), kOwner, kGroup) != 0) return std::string("chown failed");
         return SetAttribute(list, "system.posix_acl_access", kNarrowMaskAcl);
       }},
      // What a user may set with chattr: synchronous writes, no dump, no access times, and
      // s, u and t, which this file system keeps without acting on them.
      {"inode flags that a user may set: S d A s u t",
       [](const std::string& list, const std::string&) {
         return AddFlags(list, FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_SECRM_FL |
                                   FS_UNRM_FL | FS_NOTAIL_FL);
       }},
      {"a directory that gives new files a wider access list",
       [](const std::string&, const std::string& dir) {
         return SetAttribute(dir, "system.posix_acl_default", kGenerousDefaultAcl);
       }},
  };
  for (const KeptCase& c : kCases) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(c.what) + ", " + m.what);
      FreshList();
      removexattr(cwd().c_str(), "system.posix_acl_default");
      std::string why = c.setup(Cwd("LIST.TXT"), cwd());
      if (!why.empty()) GTEST_SKIP() << why;
      const Meta before = MetaOf(Cwd("LIST.TXT"));
      RunResult r = Run(m.args);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), kCleaned);
      EXPECT_EQ(MetaOf(Cwd("LIST.TXT")), before);
    }
  }
}

struct RefusedCase {
  const char* what;
  uid_t list_owner;
  mode_t list_mode;
  const char* attribute;  // set on the list by root, or nullptr
  const std::string* value;
};

TEST_F(Metadata, RunThatCannotKeepThemLeavesTheListAlone) {
  // Every run is the owner's account, a member of the list's group, in a directory of its own.
  const RefusedCase kCases[] = {
      {"a group member who may not give the list to its owner", kReader, 0660, nullptr, nullptr},
      {"an attribute that only a privileged user may set", kOwner, 0640, "security.capability",
       &kCapability},
  };
  ASSERT_EQ(chown(cwd().c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(chown(prog_dir().c_str(), kOwner, kGroup), 0);
  for (const RefusedCase& c : kCases) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(c.what) + ", " + m.what);
      FreshList();
      ASSERT_EQ(chown(Cwd("LIST.TXT").c_str(), c.list_owner, kGroup), 0);
      ASSERT_EQ(chmod(Cwd("LIST.TXT").c_str(), c.list_mode), 0);
      if (c.attribute) {
        std::string why = SetAttribute(Cwd("LIST.TXT"), c.attribute, *c.value);
        if (!why.empty()) GTEST_SKIP() << why;
      }
      const Meta before = MetaOf(Cwd("LIST.TXT"));
      RunOptions as_owner;
      as_owner.uid = kOwner;
      as_owner.gid = kGroup;
      RunResult r = Run(m.args, as_owner);
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(EndsWith(r.out, kAccessDenied)) << r.out;
      EXPECT_EQ(r.err, "siftout: SIFT$OUT.TMP: Operation not permitted\n");
      EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), kList);
      EXPECT_EQ(MetaOf(Cwd("LIST.TXT")), before);
      EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
      // The cleaned text waits in the temporary file, for its owner's eyes only.
      EXPECT_EQ(ReadFile(Cwd(kTmp)), kCleaned);
      struct stat st;
      ASSERT_EQ(stat(Cwd(kTmp).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 07777);
    }
  }
}

}  // namespace
