#include "core/picked_file.h"

qint64 PickedFile::length() const { return size >= 1 ? size : bytes.size(); }
