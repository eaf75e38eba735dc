// The output of a run, from its opening to its end. It is the list less the dropped lines:
// until the first place where the two differ nothing is written (the head they share is only
// counted), and that head is copied in the kernel when the place comes; the runs of kept bytes
// that lie in the input buffer are gathered across the dropped lines between them and written
// before that buffer is refilled (or when too many are gathered), in one gathered write from
// where they lie. At the end it is sealed (flushed, synced, checked), then committed: put in the list's
// place (an in-place run) or kept as the result (a second file). An output that goes before it
// is committed is abandoned: its incomplete text is removed.
//
// The output never reads the list through the pass's stream: it is given the list's handle
// (for the copy of the head, and for the checks of the file read) and the length read.
#pragma once

#include <cstdint>
#include <memory>

#include "clean/places.h"
#include "clean/turns.h"
#include "common/env.h"
#include "common/textstream.h"

// How a commit ended.
enum class CommitEnd {
  kCommitted,  // the output is the result: in the list's place, or the second file, closed
  // After saying why: the result is not in place, and the list is as it was. An in-place
  // output stays beside it, unless the list moved or the output could not be closed: then
  // it is removed; a second file that could not be closed is removed.
  kNotCommitted,
  // After saying why: the output took the list's place, but syncing it or its directory
  // failed: the list is the result, and may not be on the disk yet.
  kNotDurable,
};

class Output {
 public:
  // The output at `path` for the list named `list`, locked with `lock` (an in-place run's
  // temporary file, held already; for a second file an empty lock, taken when it opens). An
  // in-place output replaces the list through the directories in `places`.
  Output(Env* env, const char* path, const char* list, int in_place, const Places& places,
         OutputLock lock);
  ~Output();  // abandons an output that was opened and is not done with (see Abandon)
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Opens the output, emptied (an in-place run's made anew), for the list open as
  // `list_handle`, whose first `start` bytes it repeats. Answers 0 after saying why not; the
  // lock then stays as it was. Opened once (asserted); what follows, but Abandon, is for an
  // output that is open and not done with (asserted at LeaveList, Seal and Commit).
  int Open(int list_handle, int64_t start);

  const char* path() const { return path_; }
  int in_place() const { return in_place_; }
  // The output differs from the list: it is written as the pass goes.
  int diverged() const { return diverged_; }

  // Keeps n bytes that lie in the input buffer at `at`, as they are: until the output differs
  // from the list they only lengthen the head they share; after, they are gathered with the
  // kept bytes before them and written with them. They must stay in place until FlushKept.
  // Answers 0 when a write that this needs fails.
  int Keep(const char* at, long n) {
    if (!diverged_) {
      verbatim_ += n;
      return 1;
    }
    if (spans_ > 0 && span_[spans_ - 1].at + span_[spans_ - 1].n == at) {
      span_[spans_ - 1].n += n;
    } else {
      if (spans_ == kKeptSpans && !WriteKept()) return 0;
      span_[spans_++] = {at, n};
    }
    return 1;
  }
  // Keeps a line's n bytes with CR LF as its line end (in place of a bare LF).
  int KeepWithCrLf(const char* bytes, long n);
  // Keeps a line that came in pieces as the list holds it: its `raw` bytes at list offset
  // `from`, copied from the list, their bare LF made CR LF when `crlf_end` is set.
  int KeepFromList(int64_t from, int64_t raw, int crlf_end);
  // A line is dropped: the output differs from the list from here on. The kept bytes on
  // either side of it stay gathered.
  int Drop() { return diverged_ || Diverge(); }
  // Writes the kept bytes not written yet: before the buffer that they lie in changes.
  int FlushKept() { return spans_ == 0 || WriteKept(); }
  // Are there kept bytes in the input buffer that are not written yet?
  int HoldsKept() const { return spans_ > 0; }

  // Can an in-place output that never differed from the list leave the list as it is? Only
  // where its replacement would have succeeded, so that the result is the same either way.
  int ListIsTheResult();
  // The end of such a run: the output is closed and removed. Answers 1, or 0 after saying
  // why (the output abandoned).
  int LeaveList();

  // The output is complete: written from where it first differs from the list (even when it
  // never did), flushed and synced; an in-place output is checked to be the file this run
  // wrote, and the list, whose first `list_read` bytes the pass read, to still hold them as
  // read. Answers 1, or 0 after saying why (the output then abandoned, or left as it is when
  // it is no longer this run's own). A sealed output may go on being written and be sealed
  // again: a list that grew meanwhile is read on.
  int Seal(int64_t list_read);
  // Puts a sealed output in place: with the list's metadata, renamed over the list (in
  // place), or closed as the second file. The file that holds the result goes to
  // *result_file (zero when it cannot be told). The output is done whatever the answer.
  CommitEnd Commit(FileInfo* result_file);
  // The length of the result once sealed, or once LeaveList succeeded.
  int64_t length() const { return length_; }

  // The output holds nothing to keep: it is closed and removed, or emptied where its name is
  // not its only one. Nothing is done twice.
  void Abandon();
  // Says why the output could not be written, then abandons it.
  void WriteFailed();

 private:
  enum class State { kClosed, kOpen, kDone };
  // What a look at a file found: it is the one expected, it is not, or that cannot be told.
  enum class Look { kSame, kOther, kUnknown };
  // How an opening went: opened, failed (the caller says so), or refused after saying why.
  enum class Opening { kOpened, kFailed, kRefused };

  // A run of kept bytes in the input buffer.
  struct KeptSpan {
    const char* at;
    long n;
  };
  // The runs of kept bytes gathered at most before they are written.
  static constexpr int kKeptSpans = 64;

  int Diverge();
  int WriteKept();
  Opening OpenStream();
  int IsDeviceOrPipe();
  int NameIsTheOutput();
  void RemoveIncomplete();
  Look ListIsTheFileRead(char* target, size_t size);
  struct ListTail;
  int TakeListTail(ListTail* tail);
  int ListIsAsRead(const ListTail& before);
  Look IsAsWritten(int64_t length);
  int KeepListMetadata();
  CommitEnd ReplaceList();
  void Leave();

  Env* const env_;
  const char* const path_;
  const char* const list_;
  const int in_place_;
  const Places places_;
  OutputLock lock_;
  State state_ = State::kClosed;
  int list_handle_ = -1;   // the list as the pass reads it (not this output's to close)
  int64_t list_read_ = 0;  // how much of it the pass read, at the last seal
  int64_t verbatim_ = 0;   // bytes at the head of the list that the output repeats, not written
  int diverged_ = 0;
  // Kept bytes in the input buffer that are not written yet, in spans_ runs.
  KeptSpan span_[kKeptSpans];
  int spans_ = 0;
  int64_t length_ = 0;
  std::unique_ptr<TextStream> out_;
};
