#pragma once
// The demo approval server: a stand-in for the owner's approval server and for Google Drive,
// on loopback only. Built out in its own issue; this is its entry point.

namespace ardev::demo {}
