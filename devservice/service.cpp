#include "service.h"

#include "test_controls.h"

namespace devservice {

Service::Service(Options opts)
    : options(std::move(opts)),
      db(options.db_path),
      test(options.test_mode ? std::make_unique<TestControls>() : nullptr) {}

Service::~Service() = default;

}  // namespace devservice
