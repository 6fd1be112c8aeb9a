#ifndef WAYGLASS_TESTS_LINUX_APP_FAKE_REGISTRATION_H_
#define WAYGLASS_TESTS_LINUX_APP_FAKE_REGISTRATION_H_

#include <memory>

#include "fake_desktop_proxy.h"

namespace proxy {

// The state the next registration's fake desktop uses: the generated
// registrant calls the public entry point, which takes no arguments, so the
// test hands the state over here first.
void UseFakeDesktopState(std::shared_ptr<FakeDesktopState> state);

}  // namespace proxy

#endif
