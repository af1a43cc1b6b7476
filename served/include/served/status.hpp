// SPDX-License-Identifier: Apache-2.0
#ifndef SERVED_STATUS_HPP_
#define SERVED_STATUS_HPP_

// Names for the common HTTP status codes, grouped by class, and their reason phrases.
// Handlers pass these to response::set_status and response::stock_reply.

namespace served {

namespace status_2XX {
inline constexpr int OK = 200;
inline constexpr int CREATED = 201;
inline constexpr int ACCEPTED = 202;
inline constexpr int NON_AUTHORITATIVE_INFORMATION = 203;
inline constexpr int NO_CONTENT = 204;
inline constexpr int RESET_CONTENT = 205;
inline constexpr int PARTIAL_CONTENT = 206;
}  // namespace status_2XX

namespace status_3XX {
inline constexpr int MULTIPLE_CHOICES = 300;
inline constexpr int MOVED_PERMANENTLY = 301;
inline constexpr int FOUND = 302;
inline constexpr int SEE_OTHER = 303;
inline constexpr int NOT_MODIFIED = 304;
inline constexpr int TEMPORARY_REDIRECT = 307;
inline constexpr int PERMANENT_REDIRECT = 308;
}  // namespace status_3XX

namespace status_4XX {
inline constexpr int BAD_REQUEST = 400;
inline constexpr int UNAUTHORIZED = 401;
inline constexpr int PAYMENT_REQUIRED = 402;
inline constexpr int FORBIDDEN = 403;
inline constexpr int NOT_FOUND = 404;
inline constexpr int METHOD_NOT_ALLOWED = 405;
inline constexpr int NOT_ACCEPTABLE = 406;
inline constexpr int REQUEST_TIMEOUT = 408;
inline constexpr int CONFLICT = 409;
inline constexpr int GONE = 410;
inline constexpr int LENGTH_REQUIRED = 411;
inline constexpr int PRECONDITION_FAILED = 412;
inline constexpr int PAYLOAD_TOO_LARGE = 413;
inline constexpr int URI_TOO_LONG = 414;
inline constexpr int UNSUPPORTED_MEDIA_TYPE = 415;
inline constexpr int EXPECTATION_FAILED = 417;
inline constexpr int IM_A_TEAPOT = 418;
inline constexpr int UNPROCESSABLE_ENTITY = 422;
inline constexpr int TOO_MANY_REQUESTS = 429;
inline constexpr int REQUEST_HEADER_FIELDS_TOO_LARGE = 431;
}  // namespace status_4XX

namespace status_5XX {
inline constexpr int INTERNAL_SERVER_ERROR = 500;
inline constexpr int NOT_IMPLEMENTED = 501;
inline constexpr int BAD_GATEWAY = 502;
inline constexpr int SERVICE_UNAVAILABLE = 503;
inline constexpr int GATEWAY_TIMEOUT = 504;
inline constexpr int HTTP_VERSION_NOT_SUPPORTED = 505;
}  // namespace status_5XX

// The reason phrase of a status code ("Not Found"); "Unknown" for codes without one.
const char* status_reason(int status);

}  // namespace served

#endif  // SERVED_STATUS_HPP_
