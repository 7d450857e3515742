#pragma once
// Lets the large-buffer pool ask the system for large pages for fresh payload
// buffers, where the system offers them without special rights.

namespace korvel::platform {

// Installs the system's advice into the program's large-buffer pool; called
// once at start-up, before payloads flow.
void useLargePages();

}  // namespace korvel::platform
