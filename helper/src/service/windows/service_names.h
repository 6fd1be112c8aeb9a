#pragma once
// The service's identity with the SCM: one registration, one key store.
namespace orvik {

inline constexpr wchar_t SERVICE_NAME[] = L"OrvikHelperService";
inline constexpr wchar_t SERVICE_DISPLAY_NAME[] = L"Orvik Helper Service";

}  // namespace orvik
