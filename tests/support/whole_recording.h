// Whether a recording file is whole: every line a recorded event of one run, numbered from 0 without a gap, and
// the end last. For the tests of runs that stop abruptly (memory, signals), whose recordings must still replay.
#pragma once

#include <filesystem>
#include <string>

#include "record/event.h"
#include "record/recording_reader.h"

namespace dravelin::test_recordings {

// Empty when the recording is whole; else what is wrong with it. `lines` is set to the number of events read.
inline std::string recording_fault(const std::filesystem::path& path, uint64_t& lines) {
  record::RecordingReader reader(path.string());
  lines = 0;
  std::string run_id;
  record::EventKind last = record::EventKind::Start;
  for (;;) {
    auto next = record::load_recording(reader);
    if (!next.ok()) return next.error().message;
    if (!*next) break;
    const record::RecordedEvent& line = **next;
    if (line.seq != lines) return "line " + std::to_string(lines + 1) + " has seq " + std::to_string(line.seq);
    if (lines == 0) run_id = line.run_id;
    if (line.run_id != run_id) return "line " + std::to_string(lines + 1) + " is of run " + line.run_id;
    last = line.event.kind();
    ++lines;
  }
  if (lines == 0) return "the recording is empty";
  if (last != record::EventKind::End) {
    return "the last line is a `" + std::string(record::event_kind_name(last)) + "` event, not the end";
  }
  return "";
}

}  // namespace dravelin::test_recordings
