/*
 * Holds the expected side of the corpus test, which recomputes the hashes and compares them by
 * position. The three constants must agree: the table has one entry per `group_size` items,
 * rounded up. The test checks the item count and the table length before any hash, so a corpus
 * that grows or shrinks fails there first.
 */
#pragma once
// Recorded outputs of corpus_outputs_test.cpp: hashes of consecutive groups of items.
#include <cstddef>
#include <cstdint>

namespace vestrin_language::api::golden {

// Item i belongs to group i / 16, so item 40 is in group 2, with items 32 to 47. The test's
// printed table does not include this constant, and changing it makes every recorded hash stale.
inline constexpr std::size_t group_size = 16;
// The sum of what the test adds: 600 lowered policies, 1 schema, 600 policies read back, 48 * 11 =
// 528 broken copies, 36 * 12 = 432 single sources, and 1 + 39 + 11 = 51 schema readings.
inline constexpr std::size_t item_count = 2212;
// 2212 items make 138 full groups and a last one of 4, so 139 entries. An item added in the middle
// shifts all later groups, not just its own. Repeated values are expected: shapes 6 to 9 do not
// use the policy number, so their single-source outputs recur every 12 * 12 = 144 items, which is
// nine groups.
inline constexpr std::uint64_t group_hashes[] = {
    0x6cbb60c88243ce62ull, 0x9d13cbe654144120ull, 0xf86fe3c5e602c470ull, 0x79ab8ceff62bece5ull,
    0xecffe300419517feull, 0x332d7a41ea27f904ull, 0x23454416b2445e1ull, 0x9bbf0198be4713eull,
    0x63ff44d64db39e0bull, 0xee91cd1d9b747b0bull, 0xfa193479a6c03b84ull, 0x76f41de29815a79eull,
    0x16b18f39816ff533ull, 0x1d5098e42208e1d9ull, 0xa3c93319da4f3ba1ull, 0xdcecdfb22106c75aull,
    0x4ec24421da1d932ull, 0xef2126e25d8ac90cull, 0x8177a6928a6791deull, 0xc53afcd9e95d1fc9ull,
    0xa9c02dace72f2ca3ull, 0xd24e1d99503e5b54ull, 0xab2fa257b22c846cull, 0x76276e883974b169ull,
    0x730357c7c23bd11full, 0x1b6b76e24e59f03ull, 0xdc906bc3bee64d71ull, 0x6171ef12ec23c39eull,
    0x291d3e38c9bd5b63ull, 0x191afd09947882abull, 0xcc393f79578561eaull, 0x33b59c4d0a2d8be7ull,
    0x88539d0c9502cb31ull, 0x90a350c7533cc77bull, 0x3c4de2b2805f95abull, 0x167960df5bbba6a5ull,
    0x16b2f99983589f58ull, 0xe855d9cf3f644e88ull, 0x739254bc22dc95b9ull, 0x559d1afc91866d2cull,
    0xa343e01c94f2746cull, 0xe99407ad6ec06b5full, 0xb4daa41d732fe89dull, 0x7bdf76d6cc3dcee4ull,
    0x360e78bee45b1d7ull, 0x4d63bf8172f17307ull, 0x7428b27a9a2acc38ull, 0x221a6ad8417f264cull,
    0xdf27adeebf98ab92ull, 0xf8d56e0f55248fc4ull, 0xeb28ceafbb535766ull, 0x17138ff9f8003081ull,
    0x7b448ecb837c18d5ull, 0xd9c273892dd67ff7ull, 0xc0b56a5a5b8c1b6cull, 0x842daaa3099d04aeull,
    0xca8026d1c727a0a1ull, 0xb7a861aa26e01b36ull, 0x6c623d987526abe0ull, 0x2e3e7a84e711defdull,
    0x820a955d76e7b281ull, 0x851ec7461195ce28ull, 0x919d81e61319b76full, 0xaab88278a013687ull,
    0xbab87fed7031d45eull, 0xb5da7a7af3802768ull, 0x3f7e134d63ef249full, 0xed7ad97a09168751ull,
    0x9762771d7fb5fa9cull, 0x4a61d48bf242c947ull, 0x98c1bd0b7188dbb8ull, 0x7ad1bbef4550c274ull,
    0xed314a61fe05d270ull, 0x4b6809851597ae1cull, 0xeac65b8fab943e2bull, 0xab7901025a60443eull,
    0xff5e400a083770dull, 0xa036ac9a2bbb3917ull, 0x74532e8e41eda6d1ull, 0x12fe05ed99ed01fcull,
    0xdc2039462bd61130ull, 0x4770f1209a821ea9ull, 0x5525e676ca1ca65cull, 0x13376fb28415246ull,
    0x23c1d2689eb663d1ull, 0xa064992699c37b29ull, 0x4830ab9e4488a663ull, 0x97e1fdbb9a67b8aull,
    0x1c8f4e21bc753a2bull, 0x5dacde6df0021314ull, 0x12a1e39ae947b4dfull, 0xd4cb1710004bd222ull,
    0x200f8738e0633253ull, 0x7f5afbdf0573b2f8ull, 0xa5f474915cb4c837ull, 0x98acd0673dad7fbcull,
    0xccc9d99c5423218cull, 0x168f91707963e664ull, 0x97af0bbfa3f73d6bull, 0xfa1284bfd317d149ull,
    0x91ce47ba89114f08ull, 0xa5d20f73c365813bull, 0x9bb54cef60b72679ull, 0x9a7314355c8e5b0bull,
    0xd71317a7829c5545ull, 0x6725925ddb05b300ull, 0xbfe72777e46b4f15ull, 0x1bd45ca38773d9f1ull,
    0xf338dc418d6f75abull, 0xa5d3e8eba2a46629ull, 0x78bc7c3df28e1b31ull, 0x27ba8d3f4c4a7371ull,
    0x38512316bb57aecull, 0xefa2e614bfe4808cull, 0xb01d07db3d5899e9ull, 0xf9fd4a3e0407adfaull,
    0xff0204a1490e60daull, 0x7e39e85d3c085fdaull, 0x1c90b19b7abd0625ull, 0xb0e79bd9b53c96b7ull,
    0x6734fd29ec246d23ull, 0xe94effedfa9ee01aull, 0xefa2e614bfe4808cull, 0xb01d07db3d5899e9ull,
    0x5f35d95df349d405ull, 0xa7d62524b5f45c1full, 0x44f8b0afc26a8505ull, 0x678871861e055db7ull,
    0xa04c458f642967d8ull, 0x83ad2b795f8b6031ull, 0xf89a076f2d1413eeull, 0xefa2e614bfe4808cull,
    0xb01d07db3d5899e9ull, 0x37223fc855443bf8ull, 0x2ce6c5d6036d2a2cull, 0x15e19f3291273b78ull,
    0x8821fa2ebca9f29aull, 0x787aab6bcd154256ull, 0xc9650efab721a14eull,
};

}  // namespace vestrin_language::api::golden
