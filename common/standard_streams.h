// The three standard descriptors at the start of a run.
#pragma once

namespace sorvel {

// A standard descriptor that is closed at start would be handed out by the
// next open(), and text meant for the console would then land in an archive
// or an extracted file. Fills descriptor `fd` with /dev/null opened
// read-only when it is closed, so writes to it fail; returns whether it was
// closed. Call it for 0, 1 and 2 in that order.
bool occupyIfClosed(int fd) noexcept;

} // namespace sorvel
