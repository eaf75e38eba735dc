// The output of a pass, from its opening to its end: opened empty under its lock, written from
// the place where it first differs from the input (diverge), then finished: put in the input's
// place (an in-place run) or kept as the result (a copy); abandoned on failure; or, when an
// in-place run changed nothing, not used at all (the input is kept as it is). Every call here
// that ends the pass closes both of its streams.
#pragma once

#include <cstdint>

#include "clean/pass.h"

// Opens the input at p->start and the output, emptied, once this run holds its lock. Answers
// 0 after printing why not (nothing is left open).
int OpenStreams(Pass* p);

// From here on the output differs from the input: writes the head it shares with it.
int Diverge(Pass* p);

// Can an in-place run whose output equals its input leave the input as it is? Only where the
// replacement would have succeeded, so that the result is the same either way.
int InputWouldBeReplaced(const char* input, int64_t verbatim);

// The end of an in-place run that changed nothing: the input is already the result. Answers
// 1, its length in p->result_length, or 0 as AbandonPass.
int KeepInput(Pass* p);

// Sends the rest of the output and puts it in place (with replace: synced, with the list's
// metadata, in the list's place; else closed as the result). Answers 1, the result's length in
// p->result_length; 0 after printing why not; kReadOn, with both streams still open, when the
// list grew once more before the replacement.
int FinishOutput(Pass* p);

// Closes both streams of a pass that went wrong; its output holds nothing to keep. Answers 0.
int AbandonPass(Pass* p);
// The same after reporting the input unreadable, or the output unwritable.
int ReadFailed(Pass* p);
int WriteFailed(Pass* p);
