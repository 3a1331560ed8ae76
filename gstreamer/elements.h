#ifndef LORVAN_GSTREAMER_ELEMENTS_H
#define LORVAN_GSTREAMER_ELEMENTS_H

// The plugin's three elements. Registering them is the plugin's whole entry
// point; tests and the fuzz target register them into their own process.

#include <gst/gst.h>

G_BEGIN_DECLS

GType lorvan_rtp_depay_get_type(void);
GType lorvan_dec_get_type(void);
GType lorvan_parse_get_type(void);

// Registers rtplorvandepay, lorvandec and lorvanparse with `plugin` (NULL: in
// this process only).
gboolean lorvan_register_elements(GstPlugin* plugin);

G_END_DECLS

// Frames on the link between the depayloader or parser and the decoder: one
// buffer a frame, as stored in the stream; a gap event stands for lost
// frames, and a buffer flagged RESYNC starts a new stream.
#define LORVAN_FRAME_CAPS "audio/x-lorvan, rate = (int) 8000, channels = (int) 1"

#endif  // LORVAN_GSTREAMER_ELEMENTS_H
