# Trust anchors: generated data, checked by count and checksum.
