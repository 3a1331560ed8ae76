# The I/O library's sources, for tools/io and for builds that take them
# without the system's libraries (the WebAssembly module, web/).
# Frame files, captures through libpcap, the playout, the decoding loop and
# the reports: nothing but the decoder and libpcap.
set(LORVAN_IO_READER_SOURCES
  frame_file.cpp
  drop_list.cpp
  stream_info.cpp
  decode_frames.cpp
  packet_layers.cpp
  rtp.cpp
  capture_reader.cpp
  playout.cpp
  capture_report.cpp
  output_bound.cpp)
# Files and audio out, over the file system and libsndfile, and the refusal
# of a sound file given as frames.
set(LORVAN_IO_WRITER_SOURCES
  input_file.cpp
  output_file.cpp
  audio_output.cpp)
list(TRANSFORM LORVAN_IO_READER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
list(TRANSFORM LORVAN_IO_WRITER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
