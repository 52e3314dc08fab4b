// The SAS topology field as text: device kind, location, connection and link (or drive bay).
#pragma once
#include "support/device_path_text/text_buffer.h"

// The long form ends with ",", for a field that others follow.
void AppendSasTopology(TextBuffer* Text, UINT16 Topology, bool LongForm);
