// The loadable plugin: its description and the registration of the elements.
#include "gstreamer/elements.h"

#define PACKAGE "lorvan"  // GST_PLUGIN_DEFINE names the package by this macro

#ifndef LORVAN_VERSION
#define LORVAN_VERSION "0"
#endif

namespace {
gboolean PluginInit(GstPlugin* plugin) { return lorvan_register_elements(plugin); }
}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, lorvan,
                  "Speech frames of RTP payload type 4: depayloading, decoding to 8 kHz PCM, frame files",
                  PluginInit, LORVAN_VERSION, "unknown", "lorvan", "lorvan")
