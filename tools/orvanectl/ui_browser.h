// Opening the control page in the user's default browser.
#pragma once

#include <string>

namespace orvane::ctl {

// Hands `address` to the default browser without waiting for it. On Linux the address, which
// holds the page's token, goes into a file only this user can read, and the browser is given
// that file: a command line can be read by every user of the machine.
bool OpenInBrowser(const std::string &address, std::string &problem);

// Collects a finished launcher without waiting; called now and then.
void ReapBrowserLaunch();
// Removes what OpenInBrowser left for the browser to read.
void EndBrowserLaunch();

} // namespace orvane::ctl
