// CategoryIdTable: the 17 category ids of the catalogue, chosen by a letter a to q.
//
// The texts are compared and stored exactly as listed (mixed case groups and the G in row p
// included): other parts of the system and the café's servers match on them.
// Thread-safety: constant data.
#pragma once

#include <array>
#include <string_view>

namespace kestrix {

inline constexpr std::array<std::u16string_view, 17> CategoryIdTable = {
    u"{1AF9A1A1-FF46-41B7-BC7A-D1FAE3E25B01}", u"{2A687865-B630-4FA2-A5AC-EA9C9C4AABB2}",
    u"{3A761798-CD7D-4761-81CB-8513B17F69E3}", u"{4E33B955-25C7-40e9-B391-EE4CE049A592}",
    u"{5AAAF78F-3FF2-4834-99AF-744233CEC6D4}", u"{6A9363C6-EC57-4A65-9D71-043B80A38F05}",
    u"{7AAD06BD-819C-48D1-9CB0-47DF498CF256}", u"{8A999DC2-2676-4FF2-8D62-7AB625F02857}",
    u"{9A76073C-DDB1-4939-B85C-521F283B0198}", u"{A258A554-6D7E-4369-8E67-4339CD7A0F59}",
    u"{B3BAFF9D-5015-422A-A0CB-4CBC3DFAC49A}", u"{C945C2D1-E039-4c14-9D40-8789059493FB}",
    u"{DA2F5C0F-AC11-4720-A6CD-2C72EE891E6B}", u"{E0B0A5D9-E267-4cdf-8E84-0E8CA13C16F5}",
    u"{F566239D-B794-4751-8BE5-A09A994C15D1}", u"{G6D14FF3-2EBC-4750-91C7-77C0284B090B}",
    u"{4ADDE7DA-1AED-43BC-8803-93763DFF00EC}",
};

// The category id for a letter (either case) a to q; empty for anything else.
constexpr std::u16string_view categoryIdForLetter(char letter) {
  char lower = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
  if (lower < 'a' || lower > 'q') return {};
  return CategoryIdTable[static_cast<size_t>(lower - 'a')];
}

}  // namespace kestrix
