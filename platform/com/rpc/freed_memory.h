// Gives memory that was freed back to the system: a client cut off or a connection ended
// leaves many small blocks freed at once, which the allocator would otherwise keep for the
// process, and a server runs for months. Internal to the transport.
#pragma once

namespace platform::com::rpc {

// Safe from any thread, also from several at once.
void ReturnFreedMemory();

}  // namespace platform::com::rpc
