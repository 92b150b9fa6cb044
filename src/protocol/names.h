// The two compiled-in names of the product.
#pragma once

// Base name of the converter's executable, and the name in the header and usage texts.
inline constexpr wchar_t APP_EXE_NAME[] = L"Lumaxel";
// The product's branch in the per-user settings.
inline constexpr wchar_t APP_DISPLAY_NAME[] = L"Brevandor";
