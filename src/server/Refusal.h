#pragma once

#include "data/Error.h"

namespace cotacao::server {

// A rule of the server refuses a request or a change; the message goes to the program as it
// stands.
class Refusal final : public Error
{
public:
    using Error::Error;
};

} // namespace cotacao::server
