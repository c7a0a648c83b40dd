// Extracting and testing tar archives inside gzip through the built module,
// as a host sees it: the callbacks in their order, the files, directories
// and times on disk, and the errors reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fixtures.h"
#include "module_fixture.h"
#include "writer_threads.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr int64_t kTime = 1700000000;  // 2023-11-14, an even second

using Names = std::vector<std::string>;

class TarExtractTest : public ModuleTest {
 protected:
  std::string Archive(const std::string& tar, const std::string& name = "t.tgz") {
    return Temp.Write(name, Gzip(tar));
  }
  // The names of the calls of one kind, in order.
  Names NamesOf(const std::string& fn) const {
    Names names;
    for (const HostCall& c : Host.CallsOf(fn)) names.push_back(c.Name);
    return names;
  }
};

TEST_F(TarExtractTest, DirectoryFileAndLinkInTheirOrder) {
  const std::string tar = TarDir("a/") + TarFile("a/b.txt", "hello", {.MTime = kTime}) + TarSymlink("a/link", "b.txt") + TarEnd();
  const std::string arc = Archive(tar);
  ASSERT_EQ(Extract(arc), 1);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_TRUE(IsDirectory(OutDir + "/a"));
  EXPECT_EQ(Out("a/b.txt"), "hello");
  EXPECT_EQ(FileWriteTime(OutDir + "/a/b.txt"), FileTimeFromUnix(kTime));
  EXPECT_EQ(Out("a/link"), "hello");

  // Directories are not asked about; links are shown once more when made.
  EXPECT_EQ(Host.Sequence({"UpdateCrc", "ShowProgress", "UnixToDosTime", "PointToName", "UserBreak"}),
            (Names{"IsSelected", "PrepareDestName", "ShowItem", "CreatePath",                  // a/
                   "IsSelected", "PrepareDestName", "ShowItem", "AskOverwrite", "CreatePath",  // a/b.txt
                   "ProcessData",                                                              //
                   "IsSelected", "PrepareDestName", "ShowItem", "AskOverwrite", "CreatePath",  // a/link
                   "ShowItem"}))                                                               // the link made
      << Host.Dump();
  const std::vector<HostCall> shown = Host.CallsOf("ShowItem");
  ASSERT_EQ(shown.size(), 4u);
  for (const HostCall& c : shown) EXPECT_EQ(c.Ints[0], 0);
  EXPECT_EQ(shown[1].Name, Dest("a/b.txt"));
  EXPECT_EQ(shown[3].Name, Dest("a/link"));
  EXPECT_TRUE(shown[0].Name2Ptr == nullptr);
  // The overwrite question carries the size and the local DOS time.
  const HostCall ask = Host.CallsOf("AskOverwrite")[0];
  EXPECT_EQ(ask.Ints, (std::vector<int64_t>{1024, 5, RecordingHost::DosTimeOf(kTime), 0, 'Y'}));
  // IsSelected sees the listed item: its name before the host rewrote it.
  EXPECT_EQ(NamesOf("IsSelected"), (Names{"a", "a\\b.txt", "a\\link"}));
}

TEST_F(TarExtractTest, TestingReadsOnlyFiles) {
  const std::string big = RandomBytes(20000, 3);
  const std::string tar = TarDir("d/") + TarFile("d/big.bin", big) + TarHardlink("d/hard", "d/big.bin") +
                          TarSymlink("d/soft", "big.bin") + TarLongName("d/target", 'K') + TarFile("d/kfile", "kdata") +
                          TarFile("d/empty", "") + TarEnd();
  ASSERT_EQ(Extract(Archive(tar), /*testMode=*/true), 1);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  // Every entry is shown as tested; only plain files without a link target
  // are read, in pieces of 8192 bytes.
  for (const HostCall& c : Host.CallsOf("ShowItem")) EXPECT_EQ(c.Ints[0], 1);
  EXPECT_EQ(Host.Count("ShowItem"), 6);
  std::vector<int64_t> pieces;
  for (const HostCall& c : Host.CallsOf("ProcessData")) pieces.push_back(c.Ints[0]);
  EXPECT_EQ(pieces, (std::vector<int64_t>{8192, 8192, 3616}));
  EXPECT_EQ(Host.Data, big);
  EXPECT_EQ(Host.Count("AskOverwrite"), 0);
  EXPECT_EQ(Host.Count("CreatePath"), 0);
  EXPECT_FALSE(OutExists("d"));
}

TEST_F(TarExtractTest, CopyAsksForABreakBeforeEveryPiece) {
  // Loop test, then four for 20000 bytes (three pieces and the end), then
  // one after the close, then the loop test that reads the end marker.
  const std::string tar = TarFile("f", TextBytes(20000)) + TarEnd();
  ASSERT_EQ(Extract(Archive(tar)), 1);
  EXPECT_EQ(Out("f"), TextBytes(20000));
  const Names seq = Host.Sequence({"UpdateCrc", "ShowProgress", "UnixToDosTime", "PointToName", "IsSelected",
                                   "PrepareDestName", "ShowItem", "AskOverwrite", "CreatePath"});
  EXPECT_EQ(std::vector<std::string>(seq.begin(), seq.begin() + 10),
            (Names{"UserBreak", "UserBreak", "ProcessData", "UserBreak", "ProcessData", "UserBreak", "ProcessData",
                   "UserBreak", "UserBreak", "UserBreak"}))
      << Host.Dump();
}

TEST_F(TarExtractTest, SelectionSkipsEntriesAndTheirData) {
  const std::string tar = TarFile("one", TextBytes(3000, 1)) + TarFile("two", TextBytes(5000, 2)) +
                          TarDir("skipped/") + TarFile("three", TextBytes(700, 3)) + TarEnd();
  Host.Selector = [](const ItemInfo& item) { return std::string(item.Name) != "two" && std::string(item.Name) != "skipped"; };
  ASSERT_EQ(Extract(Archive(tar)), 1);
  EXPECT_EQ(Out("one"), TextBytes(3000, 1));
  EXPECT_FALSE(OutExists("two"));
  EXPECT_FALSE(OutExists("skipped"));
  EXPECT_EQ(Out("three"), TextBytes(700, 3));
  EXPECT_EQ(NamesOf("IsSelected"), (Names{"one", "two", "skipped", "three"}));
  EXPECT_EQ(Host.Count("PrepareDestName"), 2);

  // A host that refuses the destination: nothing shown or created.
  Host.Selector = nullptr;
  Host.PrepareDestAnswer = false;
  ASSERT_EQ(Extract(Temp.Write("again.tgz", Gzip(tar))), 1);
  EXPECT_EQ(Host.Count("ShowItem"), 0);
  EXPECT_EQ(Host.Count("AskOverwrite"), 0);
}

TEST_F(TarExtractTest, OverwriteAnswersNoAndCancel) {
  const std::string tar = TarFile("a", "1") + TarFile("b", "2") + TarFile("c", "3") + TarEnd();
  const std::string arc = Archive(tar);
  Temp.Write("out/a", "old");
  Host.AnswerOverwrite(0, 'N');
  Host.AnswerOverwrite(1, 'C');
  ASSERT_EQ(Extract(arc), 1);
  EXPECT_EQ(Out("a"), "old");     // left untouched
  EXPECT_FALSE(OutExists("b"));   // cancelled
  EXPECT_EQ(Out("c"), "3");       // the host's UserBreak said go on
  EXPECT_EQ(Host.Count("CancelAll"), 1);
  EXPECT_EQ(NamesOf("CreatePath"), (Names{Dest("c")}));
}

TEST_F(TarExtractTest, ExistingDirectoriesAreNoError) {
  Temp.MakeDir("out/d");
  Temp.MakeDir("out/d/e");
  const std::string tar = TarDir("d/") + TarDir("d/e/") + TarFile("d/e/f", "x") + TarEnd();
  ASSERT_EQ(Extract(Archive(tar)), 1);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_EQ(Out("d/e/f"), "x");
}

TEST_F(TarExtractTest, DirectoryThatCannotBeCreatedIsReported) {
  Temp.Write("out/plain", "a file");
  Host.CreatePathMakesDirs = false;
  const std::string tar = TarDir("plain/sub/") + TarFile("after", "ok") + TarEnd();
  ASSERT_EQ(Extract(Archive(tar)), 1);
  EXPECT_EQ(Host.ErrorsWithNames(), (std::vector<std::pair<int32_t, std::string>>{{ERR_CREATE, Dest("plain/sub")}}));
  EXPECT_EQ(Out("after"), "ok");
}

TEST_F(TarExtractTest, CharacterDeviceAsDestinationIsRefused) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  const std::string tar = TarFile("dev", TextBytes(9000)) + TarFile("next", "after") + TarEnd();
  Host.PrepareDest = [&](char* name, uint32_t) {
    const std::string dest = std::string(name) == "dev" ? device : OutDir + "/" + name;
    std::snprintf(name, 1024, "%s", dest.c_str());
    return true;
  };
  {
    // With one writer the device is refused before its data is read.
    const ScopedWriterThreads one("1");
    ASSERT_EQ(Extract(Archive(tar)), 1);
    EXPECT_EQ(Host.ErrorsWithNames(), (std::vector<std::pair<int32_t, std::string>>{{ERR_CREATE, device}}));
    EXPECT_EQ(Out("next"), "after");
    EXPECT_EQ(Host.Count("ProcessData"), 1);
  }
  // With writer threads the refusal comes back from the writer: the same
  // report, after the device's data was read and handed to the host.
  const ScopedWriterThreads four("4");
  Host.ClearRecord();
  ASSERT_EQ(Extract(Archive(tar)), 1);
  EXPECT_EQ(Host.ErrorsWithNames(), (std::vector<std::pair<int32_t, std::string>>{{ERR_CREATE, device}}));
  EXPECT_EQ(Out("next"), "after");
}

TEST_F(TarExtractTest, BreakDuringAFileDeletesItAndStopsEverything) {
  // A link before the file, so that the list is not empty.
  const std::string big = RandomBytes(400000, 11);
  const std::string tar = TarFile("small", "s") + TarHardlink("hard", "small") + TarFile("big", big) +
                          TarFile("after", "a") + TarEnd();
  const std::string arc = Temp.Write("t.tgz", Gzip(tar, 1));
  // Break at the second question once big is selected (the decoder asks too,
  // once per 32 KiB window, so the question may come from there).
  Host.Selector = [&](const ItemInfo& item) {
    if (std::string(item.Name) == "big") Host.BreakAfter = Host.Count("UserBreak") + 2;
    return true;
  };
  ASSERT_EQ(Extract(arc), 1);
  EXPECT_EQ(Out("small"), "s");
  EXPECT_FALSE(OutExists("big"));  // partly written, then deleted
  EXPECT_FALSE(OutExists("after"));
  EXPECT_FALSE(OutExists("hard"));
  EXPECT_GT(Host.Data.size(), 0u);
  EXPECT_LT(Host.Data.size(), 1 + big.size());
  // The stream was not drained: far less than the whole tar went through the CRC.
  int64_t decoded = 0;
  for (const HostCall& c : Host.CallsOf("UpdateCrc")) decoded += c.Ints[1];
  EXPECT_LT(decoded, static_cast<int64_t>(tar.size()));
  // Links are not even shown.
  EXPECT_EQ(NamesOf("ShowItem"), (Names{Dest("small"), Dest("hard"), Dest("big")}));
  // A stop is no damage: the last member's CRC is not compared with the
  // bytes where decoding stopped.
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
}

// A break that comes once the stream is drained (at the link, the last
// question) still leaves the last member's check to be made: a sound
// archive passes it, a damaged trailer fails it.
TEST_F(TarExtractTest, BreakAfterTheStreamIsDrainedStillChecksTheLastMember) {
  const std::string tar = TarFile("f", RandomBytes(100000, 12)) + TarHardlink("h", "f") + TarEnd();
  const std::string sound = Gzip(tar, 1);
  std::string damaged = sound;
  damaged[damaged.size() - 8] ^= 0x01;  // the stored CRC-32
  for (const std::string& bytes : {sound, damaged}) {
    const bool isSound = bytes == sound;
    SCOPED_TRACE(isSound ? "sound" : "damaged");
    const std::string arc = Temp.Write("d.tgz", bytes);
    Host.ClearRecord();
    Host.BreakAfter = 0;
    ASSERT_EQ(Extract(arc), 1);
    const int questions = Host.Count("UserBreak");
    std::filesystem::remove(OutDir + "/f");
    std::filesystem::remove(OutDir + "/h");
    Host.ClearRecord();
    Host.BreakAfter = questions;  // the link's try: the last question
    ASSERT_EQ(Extract(arc), 1);
    EXPECT_EQ(Host.Count("UserBreak"), questions);
    EXPECT_TRUE(OutExists("f"));
    EXPECT_FALSE(OutExists("h"));
    EXPECT_EQ(Host.ErrorCodes(), isSound ? std::vector<int32_t>{} : std::vector<int32_t>{ERR_CRC}) << Host.Dump();
  }
}

TEST_F(TarExtractTest, BadHeaderAfterThreeEntriesKeepsThemAndMakesTheLinks) {
  std::string bad = TarHeader({.Name = "bad", .Size = 1, .Checksum = std::string("0000000")});
  const std::string tar = TarFile("one", "1") + TarFile("two", "22") + TarHardlink("three", "one") +
                          TarEntry(bad, "x") + TarFile("four", "4") + TarEnd();
  ASSERT_EQ(Extract(Archive(tar)), 1);
  EXPECT_EQ(Host.ErrorCodes(), (std::vector<int32_t>{ERR_BAD_HEADER})) << Host.Dump();
  EXPECT_TRUE(Host.Errors()[0].NameNull);
  EXPECT_EQ(Out("one"), "1");
  EXPECT_EQ(Out("two"), "22");
  EXPECT_EQ(Out("three"), "1");
  EXPECT_FALSE(OutExists("four"));
}

TEST_F(TarExtractTest, ReadingPastTheNextHeaderIsBadData) {
  // A hard link without a link name is extracted as a file of its size, but
  // a link's data length is 0: copying it reads into the next header.
  const std::string next = TarFile("next", "n");
  const std::string tar = TarEntry(TarHeader({.Name = "nolink", .Size = 100, .Typeflag = '1'})) + next + TarEnd();
  ASSERT_EQ(Extract(Archive(tar)), 1);
  const std::vector<ReportedError> errors = Host.Errors();
  ASSERT_EQ(errors.size(), 1u) << Host.Dump();
  EXPECT_EQ(errors[0].Code, ERR_BAD_DATA);
  EXPECT_EQ(errors[0].NamePtr, static_cast<const void*>(Request.ArcName));
  EXPECT_EQ(errors[0].Name2Ptr, static_cast<const void*>(Request.ArcName2));
  EXPECT_EQ(Out("nolink"), next.substr(0, 100));
}

TEST_F(TarExtractTest, EmptyFilesAndALinkWithoutTarget) {
  const std::string tar = TarFile("empty", "", {.MTime = kTime}) +
                          TarEntry(TarHeader({.Name = "nolink", .Typeflag = '1'})) + TarEnd();
  ASSERT_EQ(Extract(Archive(tar)), 1);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_TRUE(OutExists("empty"));
  EXPECT_EQ(Out("empty"), "");
  EXPECT_EQ(FileWriteTime(OutDir + "/empty"), FileTimeFromUnix(kTime));
  EXPECT_TRUE(OutExists("nolink"));
  EXPECT_EQ(Host.Count("ProcessData"), 0);
}

TEST_F(TarExtractTest, LongLinkNameBeforeARegularFileStaysAFile) {
  const std::string tar = TarLongName("some/target", 'K') + TarFile("kfile", "kdata") + TarEnd();
  ASSERT_EQ(Extract(Archive(tar)), 1);
  EXPECT_EQ(Out("kfile"), "kdata");
  EXPECT_EQ(Host.Count("ShowItem"), 1);  // no link made later
}

TEST_F(TarExtractTest, UnsafeNamesLoseTheirPrefixOrAreRefused) {
  const std::string tar = TarFile("/abs/file", "A") + TarFile("../evil", "E") + TarFile("ok/../../evil2", "E") +
                          TarFile("C:/drive/file", "C") + TarFile("fine", "F") + TarEnd();
  const std::string arc = Archive(tar);
  for (bool testing : {false, true}) {
    SCOPED_TRACE(testing);
    ASSERT_EQ(Extract(arc, testing), 1);
    EXPECT_EQ(Host.ErrorsWithNames(), (std::vector<std::pair<int32_t, std::string>>{
                                          {ERR_CREATE, "..\\evil"}, {ERR_CREATE, "ok\\..\\..\\evil2"}}))
        << Host.Dump();
    // Refused before the host is asked for a destination.
    EXPECT_EQ(NamesOf("PrepareDestName"), (Names{"abs\\file", "drive\\file", "fine"}));
    // A refused entry is not read.
    EXPECT_EQ(Host.Data, "ACF");
  }
  EXPECT_EQ(Out("abs/file"), "A");
  EXPECT_EQ(Out("drive/file"), "C");
  EXPECT_FALSE(FileExists(Temp / "evil"));
  EXPECT_FALSE(FileExists(Temp / "evil2"));
}

TEST_F(TarExtractTest, BadCrcInAMiddleMemberNamesTheArchive) {
  const std::string a = TarFile("a", "alpha"), b = TarFile("b", "beta"), c = TarFile("c", "gamma") + TarEnd();
  const std::string arc = Temp.Write("m.tgz", GzipMember(a) + GzipMember(b, {.Crc = Crc32(b) ^ 0x100}) + GzipMember(c));
  ASSERT_EQ(Extract(arc), 1);
  const std::vector<ReportedError> errors = Host.Errors();
  ASSERT_EQ(errors.size(), 1u) << Host.Dump();
  EXPECT_EQ(errors[0].Code, ERR_CRC);
  EXPECT_EQ(errors[0].NamePtr, static_cast<const void*>(Request.ArcName));
  EXPECT_TRUE(errors[0].Name2Null);
  EXPECT_EQ(Out("a"), "alpha");
  EXPECT_EQ(Out("b"), "beta");
  EXPECT_EQ(Out("c"), "gamma");

  // The listing reports the same member without a name and lists all three.
  Host.ClearRecord();
  Listing l = ListAll(arc);
  ASSERT_EQ(l.Items.size(), 3u);
  EXPECT_EQ(l.Items[2].Name(), "c");
  ASSERT_EQ(Host.Errors().size(), 1u);
  EXPECT_TRUE(Host.Errors()[0].NameNull);
}

TEST_F(TarExtractTest, LastMemberBadCrcIsReportedAfterTheEntries) {
  const std::string tar = TarFile("a", "alpha") + TarEnd();
  const std::string arc = Temp.Write("l.tgz", GzipMember(tar, {.Crc = Crc32(tar) ^ 1}) + std::string(8, '\0'));
  ASSERT_EQ(Extract(arc), 1);
  const std::vector<ReportedError> errors = Host.Errors();
  ASSERT_EQ(errors.size(), 1u) << Host.Dump();
  EXPECT_EQ(errors[0].Code, ERR_CRC);
  EXPECT_EQ(errors[0].NamePtr, static_cast<const void*>(Request.ArcName));
  EXPECT_EQ(errors[0].Name2Ptr, static_cast<const void*>(Request.ArcName2));
  EXPECT_EQ(Out("a"), "alpha");
}

TEST_F(TarExtractTest, ListingShowsTheEntries) {
  const std::string tar = TarDir("a/") + TarFile("a/b.txt", "hello", {.MTime = kTime}) + TarSymlink("a/link", "b.txt") + TarEnd();
  Listing l = ListAll(Archive(tar));
  EXPECT_EQ(l.FormatName, "TAR+GZIP");
  EXPECT_EQ(l.EndResult, LIST_END);
  ASSERT_EQ(l.Items.size(), 3u);
  EXPECT_EQ(l.Items[0].Name(), "a");
  EXPECT_TRUE(l.Items[0].IsDir());
  EXPECT_EQ(l.Items[1].Name(), "a\\b.txt");
  EXPECT_EQ(+l.Items[1].Info.UnpSize, 5);
  EXPECT_EQ(+l.Items[1].Info.PackSize, 0x7FFFFFFF7FFFFFFFLL);
  EXPECT_EQ(+l.Items[1].Info.MTime, FileTimeFromUnix(kTime));
  EXPECT_EQ(+l.Items[1].Info.CrcPresent, 0u);
  EXPECT_EQ(l.Items[2].Name(), "a\\link");
}

TEST_F(TarExtractTest, ListingGoesOnAfterAnExtractInTheMiddle) {
  const std::string tar = TarFile("one", TextBytes(70000, 1)) + TarFile("two", "2") + TarFile("three", "3") + TarEnd();
  const std::string arc = Archive(tar);
  ASSERT_EQ(Open(arc), 1);
  ItemInfo item{};
  ItemExtra extra{};
  ASSERT_EQ(M.GetListItem(&item, &extra), LIST_ITEM);
  EXPECT_STREQ(item.Name, "one");
  FillRequest(arc, false, false);
  ASSERT_EQ(Host.RunExtract(M, &Request), 1);
  EXPECT_EQ(Out("three"), "3");
  std::memset(&item, 0, sizeof item);
  ASSERT_EQ(M.GetListItem(&item, &extra), LIST_ITEM);
  EXPECT_STREQ(item.Name, "two");
  ASSERT_EQ(M.GetListItem(&item, &extra), LIST_ITEM);
  EXPECT_STREQ(item.Name, "three");
  EXPECT_EQ(M.GetListItem(&item, &extra), LIST_END);
  EXPECT_EQ(Close(), 1);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
}

TEST_F(TarExtractTest, PaxHeadersAreNeverItemsAndTheirRecordsApply) {
  // As git archive and GNU tar --format=posix write them: a global header,
  // then extended headers that override truncated or placeholder fields.
  const std::string dir(110, 'd');
  const std::string tar =
      PaxHeader(PaxRecord("comment", std::string(40, 'c')), 'g', "pax_global_header") +
      PaxHeader(PaxRecord("path", "p/" + dir + "/") + PaxRecord("atime", "1.5")) +
      TarEntry(TarHeader({.Name = "abc.data", .Mode = 0755, .Typeflag = '5'})) +
      PaxHeader(PaxRecord("path", "p/" + dir + "/file.txt") + PaxRecord("mtime", std::to_string(kTime) + ".75") +
                PaxRecord("size", "6")) +
      TarEntry(TarHeader({.Name = "file.txt", .Size = 0}), "pax!\n\n") +
      PaxHeader(PaxRecord("linkpath", dir + "/file.txt")) +
      TarEntry(TarHeader({.Name = "p/link", .Mode = 0777, .Typeflag = '2', .Linkname = "././@LongSymLink"})) +
      TarEnd();
  // Cut into gzip members inside the records of the second extended header.
  const std::string arc = Temp.Write("pax.tgz", GzipSplit(tar, {1024 + 512 + 60, 1024 + 512 + 90}));

  Listing l = ListAll(arc);
  EXPECT_EQ(l.EndResult, LIST_END);
  ASSERT_EQ(l.Items.size(), 3u);
  EXPECT_EQ(l.Items[0].Name(), "p\\" + dir);
  EXPECT_TRUE(l.Items[0].IsDir());
  EXPECT_EQ(l.Items[1].Name(), "p\\" + dir + "\\file.txt");
  EXPECT_EQ(+l.Items[1].Info.UnpSize, 6);
  EXPECT_EQ(+l.Items[1].Info.MTime, FileTimeFromUnix(kTime));
  EXPECT_EQ(l.Items[2].Name(), "p\\link");
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();

  ASSERT_EQ(Extract(arc), 1);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_EQ(NamesOf("IsSelected"), (Names{"p\\" + dir, "p\\" + dir + "\\file.txt", "p\\link"}));
  EXPECT_EQ(Out("p/" + dir + "/file.txt"), "pax!\n\n");
  EXPECT_EQ(FileWriteTime(OutDir + "/p/" + dir + "/file.txt"), FileTimeFromUnix(kTime));
  EXPECT_EQ(Out("p/link"), "pax!\n\n");  // made as a link to the long target
  EXPECT_FALSE(OutExists("pax_global_header"));
  EXPECT_FALSE(OutExists("PaxHeaders"));
  EXPECT_FALSE(OutExists("abc.data"));

  // Testing reads the file's six bytes and nothing of the records.
  ASSERT_EQ(Extract(arc, /*testMode=*/true), 1);
  EXPECT_EQ(Host.Data, "pax!\n\n");
  EXPECT_EQ(Host.Count("ShowItem"), 3);
}

// What tar keeps: every folder's time, after everything inside it was
// written; on Linux also the permission bits of files and folders (less the
// umask, never set-id or sticky bits) and a symbolic link's own time.  A
// folder without write permission still receives its files.
TEST_F(TarExtractTest, FoldersAndLinksKeepTheirTimesAndEveryItemItsBits) {
  constexpr int64_t kDirTime = kTime - 86400;
  constexpr int64_t kLinkTime = kTime - 2 * 86400;
  auto dir = [](const std::string& name, uint32_t mode) {
    return TarEntry(TarHeader({.Name = name, .Mode = mode, .MTime = kDirTime, .Typeflag = '5'}));
  };
  auto file = [](const std::string& name, uint32_t mode) {
    return TarFile(name, "x", {.Mode = mode, .MTime = kTime});
  };
  const std::string tar = dir("ro/", 0555) + file("ro/inside", 0644) + dir("private/", 0700) +
                          file("private/f", 0600) + dir("sticky/", 01777) + file("sticky/f", 0640) +
                          file("script.sh", 0755) + file("setuid", 04755) + dir("deep/", 0755) +
                          dir("deep/er/", 0750) + file("deep/er/f", 0644) +
                          TarEntry(TarHeader({.Name = "deep/link", .Mode = 0777, .MTime = kLinkTime, .Typeflag = '2',
                                              .Linkname = "er/f"})) +
                          TarEnd();
#ifndef _WIN32
  const mode_t oldMask = ::umask(022);
#endif
  ASSERT_EQ(Extract(Archive(tar)), 1);
#ifndef _WIN32
  ::umask(oldMask);
#endif
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_EQ(Out("ro/inside"), "x");
  for (const char* d : {"ro", "private", "sticky", "deep", "deep/er"}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(FileWriteTime(OutDir + "/" + d), FileTimeFromUnix(kDirTime));
  }
#ifndef _WIN32
  const std::vector<std::pair<std::string, mode_t>> modes = {
      {"ro", 0555},       {"ro/inside", 0644}, {"private", 0700}, {"private/f", 0600}, {"sticky", 0755},
      {"sticky/f", 0640}, {"script.sh", 0755}, {"setuid", 0755},  {"deep/er", 0750}};
  for (const auto& [name, mode] : modes) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(::lstat((OutDir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  struct stat link;
  ASSERT_EQ(::lstat((OutDir + "/deep/link").c_str(), &link), 0);
  ASSERT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(link.st_mtime, kLinkTime);
  ::chmod((OutDir + "/ro").c_str(), 0755);  // so that the folder can be removed
#endif
}

// A folder's entry names the folder again and again (GNU tar writes one for
// each incremental level; a hostile archive 36,000 times): its one record is
// updated, the last entry's bits and time win, as with GNU tar, and the
// records left for other folders are not used up.
TEST_F(TarExtractTest, AFolderNamedAgainUpdatesItsRecord) {
  constexpr int64_t kDirTime = 978307200;  // 2001-01-01
  const std::string longName = std::string(200, 'l') + "/" + std::string(200, 'o') + "/" + std::string(200, 'n') + "/" +
                               std::string(200, 'g') + "/" + std::string(100, 'd') + "/";
  auto dir = [](const std::string& name, uint32_t mode, int64_t time) {
    const std::string header = TarEntry(TarHeader({.Name = name.size() < 100 ? name : "x/", .Mode = mode, .MTime = time, .Typeflag = '5'}));
    return name.size() < 100 ? header : TarLongName(name) + header;
  };
  std::string tar;
  const std::string again = dir(longName, 0700, kTime);
  for (int i = 0; i < 36000; ++i) tar += again;
  tar += dir("ro/", 0555, kDirTime) + dir(longName, 0750, kDirTime) + TarEnd();
#ifndef _WIN32
  const mode_t oldMask = ::umask(022);
#endif
  ASSERT_EQ(Extract(Archive(tar)), 1);
#ifndef _WIN32
  ::umask(oldMask);
#endif
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump().substr(0, 2000);
  const std::string folder = longName.substr(0, longName.size() - 1);
  EXPECT_EQ(FileWriteTime(OutDir + "/ro"), FileTimeFromUnix(kDirTime));
#ifndef _WIN32
  // (The test's own look at the disk takes no path of 900 bytes on Windows.)
  EXPECT_EQ(FileWriteTime(OutDir + "/" + folder), FileTimeFromUnix(kDirTime));
  struct stat st;
  ASSERT_EQ(::lstat((OutDir + "/ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  ASSERT_EQ(::lstat((OutDir + "/" + folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ::chmod((OutDir + "/ro").c_str(), 0755);
#endif
}

// So many folders that their records pass the bound: those that cannot be
// kept get their time at once (and their bits when those still let files be
// written in them), and each is reported once, by name; none is lost in
// silence.  Making 36,000 folders takes minutes under Wine; the rule is the
// module's own, the same on every system, so the case runs natively.
#ifndef _WIN32
TEST_F(TarExtractTest, FoldersPastTheBoundAreReportedOnce) {
  constexpr int64_t kDirTime = 978307200;  // 2001-01-01
  // Names of about 900 bytes, and the host's destination folder in front:
  // fewer than 34,000 records fit the bound of 32 MiB.
  const std::string base = std::string(250, 'p') + "/" + std::string(250, 'q') + "/" + std::string(250, 'r') + "/" +
                           std::string(140, 's') + "/";
  const int folders = 36000;
  std::string tar;
  for (int i = 0; i < folders; ++i) {
    const std::string name = base + std::to_string(100000 + i) + "/";
    tar += TarLongName(name) + TarEntry(TarHeader({.Name = "x/", .Mode = 0755, .MTime = kDirTime, .Typeflag = '5'}));
  }
  // The last one, twice in a row: one report.
  for (int i = 0; i < 2; ++i)
    tar += TarLongName(base + "last/") + TarEntry(TarHeader({.Name = "x/", .Mode = 0555, .MTime = kDirTime, .Typeflag = '5'}));
  ASSERT_EQ(Extract(Archive(tar + TarEnd())), 1);
  const std::vector<std::pair<int32_t, std::string>> errors = Host.ErrorsWithNames();
  ASSERT_FALSE(errors.empty()) << "folders past the bound went unreported";
  std::vector<std::string> names;
  for (const auto& [code, name] : errors) {
    EXPECT_EQ(code, ERR_NO_MEMORY) << name;
    names.push_back(name);
  }
  EXPECT_LT(errors.size(), static_cast<size_t>(folders / 2)) << "most folders are kept";
  EXPECT_NE(names.back().find("last"), std::string::npos) << "the last folder, not kept, is reported";
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a folder reported twice";
  // A kept folder and an unkept one both have their time.
  EXPECT_EQ(FileWriteTime(OutDir + "/" + base + "100000"), FileTimeFromUnix(kDirTime));
  EXPECT_EQ(FileWriteTime(OutDir + "/" + base + "last"), FileTimeFromUnix(kDirTime));
}
#endif

}  // namespace
