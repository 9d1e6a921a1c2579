/*
 * Builds and destroys Service here, where TestControls is a complete type, as unique_ptr's deleter
 * needs.
 */
#include "service.h"

#include "test_controls.h"

namespace devservice {

// options is declared first, so the members after it can read it once opts has been moved from.
Service::Service(Options opts)
    : options(std::move(opts)),
      db(options.db_path),
      pwned(options.pwned_data),
      test(options.test_mode ? std::make_unique<TestControls>() : nullptr) {}

Service::~Service() = default;

}  // namespace devservice
