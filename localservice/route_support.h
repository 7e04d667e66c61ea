#pragma once

#include "router.h"
#include "service_state.h"

// Checks every area of the service shares: the headers the real server
// insists on and the lenient reading of request bodies.
namespace localservice::support {

// The real server refuses requests without an "operationID" header.
void requireOperationID(const Request& request);
// The body as a JSON object, else the ArgsError the real server gives.
Json bodyObject(const Request& request);
// The text member `key`, "" when absent; another JSON type is an ArgsError
// (the real server decodes into typed records).
QString text(const Json& object, const char* key);
std::int64_t integer(const Json& object, const char* key, std::int64_t fallback = 0);
// A list of texts, empty when absent.
QStringList texts(const Json& object, const char* key);
// The IM token of the request, checked.
TokenInfo imCaller(const ServiceState& state, const Request& request);
TokenInfo chatCaller(const ServiceState& state, const Request& request);
// The acting user, who must be the one the body names under `key`.
QString selfNamed(const ServiceState& state, const Request& request, const Json& body, const char* key);
// An IM user record as the real server writes it, for `reader`: the
// profile document of anyone but the reader keeps of its block list at most
// the reader's own ID, so nobody learns whom a user blocked except that
// they were blocked themselves.
Json userInfo(const Account& account, const QString& reader);
QString exFor(const Account& account, const QString& reader);
// The profile document's own switch; true unless it says false.
bool findable(const Account& account);
// Either of the two blocked the other, by the blacklist or by the block
// list of their profile document.
bool blockedPair(ServiceState& state, const QString& a, const QString& b);

}  // namespace localservice::support
