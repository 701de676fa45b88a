// The runtime's text channels, pending I/O error and fatal report.
#include "Runtime.h"
#include "Expectations.h"
#include "FakePlatform.h"
#include "Harness.h"

#include <gtest/gtest.h>

namespace {

class RuntimeTest : public ::testing::Test {
protected:
  void SetUp() override { Harness::Reset(); }
};

TEST_F(RuntimeTest, TinyBufferOnAFileWritesOnlyWhenFull) {
  Fake::Sys.Output.Kind = Fake::StreamKind::File;
  Runtime::OpenChannel(Runtime::State.Output, Platform::StandardStream::Output, 4);

  // Ten characters through a buffer of four: two full blocks go out during the call, and the last
  // two characters stay behind.
  Runtime::Write(Runtime::State.Output, u"abcdefghij");
  Runtime::Flush(Runtime::State.Output); // a file: the flush writes nothing
  EXPECT_EQ(Fake::Sys.Output.Writes, (std::vector<std::string>{"abcd", "efgh"}));
  EXPECT_EQ(Runtime::State.Output.Buffer, "ij");

  Runtime::WriteLine(Runtime::State.Output, u"kl"); // "ijkl" fills the buffer exactly
  EXPECT_EQ(Fake::Sys.Output.Writes, (std::vector<std::string>{"abcd", "efgh", "ijkl"}));
  // The full buffer went out before the line end was added, so the line feed waits alone.
  EXPECT_EQ(Runtime::State.Output.Buffer, "\n");

  // WriteOut empties the buffer of a file too, where Flush left it; without this call the last
  // line feed would never reach the file.
  Runtime::WriteOut(Runtime::State.Output);
  EXPECT_EQ(Fake::Sys.Output.Written, "abcdefghijkl\n");
  EXPECT_EQ(Runtime::State.PendingIOError, 0u);
}

TEST_F(RuntimeTest, FlushOnAConsoleWritesAtOnceAndLineEndIsOneLineFeed) {
  Runtime::OpenChannel(Runtime::State.Output, Platform::StandardStream::Output);
  Runtime::Write(Runtime::State.Output, u"ab");
  EXPECT_TRUE(Fake::Sys.Output.Writes.empty());
  Runtime::Flush(Runtime::State.Output);
  Runtime::Flush(Runtime::State.Output); // nothing left: no empty write
  Runtime::WriteLine(Runtime::State.Output, u"c");
  Runtime::Flush(Runtime::State.Output);
  EXPECT_EQ(Fake::Sys.Output.Writes, (std::vector<std::string>{"ab", "c\n"}));
}

TEST_F(RuntimeTest, TextIsConvertedToTheAnsiCodePage) {
  Runtime::OpenChannel(Runtime::State.Output, Platform::StandardStream::Output);
  Runtime::Write(Runtime::State.Output, u"\u00E9\u0159"); // é is in the fake's code page, ř is not
  Runtime::Flush(Runtime::State.Output);
  EXPECT_EQ(Fake::Sys.Output.Written, "\xE9?");
}

TEST_F(RuntimeTest, FailedWriteBecomesThePendingErrorAndTheFirstOneIsKept) {
  // The number picks which write fails, counted from 1.
  Fake::Sys.Output.FailingWrite = 1;
  Fake::Sys.Output.WriteError = 112; // ERROR_DISK_FULL
  Runtime::OpenChannel(Runtime::State.Output, Platform::StandardStream::Output);
  Runtime::Write(Runtime::State.Output, u"x");
  Runtime::Flush(Runtime::State.Output);
  EXPECT_EQ(Runtime::State.PendingIOError, 112u);
  // The text of the failed write is dropped, so a later flush does not try it again.
  EXPECT_TRUE(Runtime::State.Output.Buffer.empty());

  Fake::Sys.Output.FailingWrite = 2;
  Fake::Sys.Output.WriteError = 5;
  Runtime::Write(Runtime::State.Output, u"y");
  Runtime::Flush(Runtime::State.Output);
  EXPECT_EQ(Runtime::State.PendingIOError, 112u);
}

TEST_F(RuntimeTest, FailureWithoutACodeStillCountsAsAnError) {
  // A pending error of 0 means no error, so a failure that reports 0 needs another code to be
  // noticed.
  Runtime::KeepFirstIOError(0);
  EXPECT_EQ(Runtime::State.PendingIOError, 6u) << "ERROR_INVALID_HANDLE stands in";
}

TEST_F(RuntimeTest, OpeningAStreamWithoutAHandleLeavesAPendingError) {
  Fake::Sys.Input.Kind = Fake::StreamKind::None;
  Runtime::OpenInput();
  EXPECT_EQ(Runtime::State.PendingIOError, 6u);
}

TEST_F(RuntimeTest, ReportNamesTheModuleAddressAndMessage) {
  // The path is cut down to the file name, and the address is padded to the pointer's width: 16
  // hexadecimal digits or 8.
  EXPECT_EQ(
      Runtime::IOErrorReport(6, u"C:\\Program Files\\Kelvane\\KelvaneTempClear.exe", 0x4015A3),
      std::u16string(u"Exception EInOutError in module KelvaneTempClear.exe at ") +
          (sizeof(void*) == 8 ? u"00000000004015A3" : u"004015A3") + u".\r\nI/O error 6.\r\n\r\n");
  // 56 is the length of the text up to the address, which is left out here because its width
  // varies.
  EXPECT_EQ(Runtime::IOErrorReport(1234567, u"KelvaneTempClear.exe", 0).substr(0, 56),
            u"Exception EInOutError in module KelvaneTempClear.exe at ");
  EXPECT_NE(Runtime::IOErrorReport(1234567, u"x", 0).find(u"I/O error 1234567.\r\n\r\n"),
            std::u16string::npos);
}

TEST_F(RuntimeTest, IOCheckWithAPendingErrorReportsWritesOutAndExitsWithOne) {
  Fake::Sys.Output.Kind = Fake::StreamKind::File;
  Runtime::OpenChannel(Runtime::State.Output, Platform::StandardStream::Output);
  Runtime::OpenChannel(Runtime::State.ErrOutput, Platform::StandardStream::Error);
  // On a file this line is still in the buffer when IOCheck runs, so it shows up in Written only
  // if the fatal exit writes the channel out.
  Runtime::WriteLine(Runtime::State.Output, u"held in the buffer");
  Runtime::KeepFirstIOError(6);

  EXPECT_EQ(Fake::RunUntilEnd([] { Runtime::IOCheck(); }), 1);
  EXPECT_EQ(Fake::Sys.Output.Written, "held in the buffer\n");
  EXPECT_TRUE(Fake::EndedWithIOErrorReport(6));
}

TEST_F(RuntimeTest, IOCheckWithoutAPendingErrorReturns) {
  // RunUntilEnd gives -1 when the function returns instead of ending the program.
  EXPECT_EQ(Fake::RunUntilEnd([] { Runtime::IOCheck(); }), -1);
}

} // namespace
