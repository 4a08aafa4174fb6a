/*
 * Maps the two cancellation enums to fixed names spelled like their enumerators. The results are
 * string literals, so a caller never frees them and may keep the pointer.
 */
#include "speech/speech_service.h"

namespace zuxa::speech {

const char* to_string(CancellationReason reason) {
    switch (reason) {
        case CancellationReason::Error:
            return "Error";
        case CancellationReason::EndOfStream:
            return "EndOfStream";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "Error";
}

const char* to_string(CancellationErrorCode code) {
    switch (code) {
        case CancellationErrorCode::NoError:
            return "NoError";
        case CancellationErrorCode::AuthenticationFailure:
            return "AuthenticationFailure";
        case CancellationErrorCode::BadRequest:
            return "BadRequest";
        case CancellationErrorCode::TooManyRequests:
            return "TooManyRequests";
        case CancellationErrorCode::Forbidden:
            return "Forbidden";
        case CancellationErrorCode::ConnectionFailure:
            return "ConnectionFailure";
        case CancellationErrorCode::ServiceTimeout:
            return "ServiceTimeout";
        case CancellationErrorCode::ServiceError:
            return "ServiceError";
        case CancellationErrorCode::ServiceUnavailable:
            return "ServiceUnavailable";
        case CancellationErrorCode::RuntimeError:
            return "RuntimeError";
    }
    // The same fallback for codes: an unmatched value reads as a failure, not as "NoError".
    return "RuntimeError";
}

}  // namespace zuxa::speech
