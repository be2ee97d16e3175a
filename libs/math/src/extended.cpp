// e^x and ln x carried to about 2^-62 relative, for the special functions whose own steps need
// them (see extended.hpp). Both reduce the argument with a table of 2^7 or 2^8 entries to a
// short interval around 0, where a Taylor polynomial is evaluated in double: its rounding errors
// are then below 2^-60 of the result, and the leading terms are exact sums carried as pairs.
#include "extended.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace halyx::math::detail {
namespace {

// 2^(j/128) for j = 0 … 127, each the pair hi + lo nearest it (hi the double nearest, lo the
// double nearest the rest), computed with 300-bit arithmetic.
constexpr int exp_table_bits = 7;
constexpr int exp_table_size = 1 << exp_table_bits;
constexpr pair exp_table[exp_table_size] = {
    {0x1p+0, 0x0p+0},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.1429aaea92dep+0, -0x1.32fbf9af1369ep-54},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2b87fd0dad99p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80dp-59},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.486a2b5c13cdp+0, 0x1.3c1a3b69062fp-56},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6434634ccc32p+0, -0x1.c483c759d8933p-55},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.97d829fde4e5p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9c49182a3f09p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cdp-55},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dd321f301b46p+0, 0x1.2da5778f018c3p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6bp-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f50765b6e454p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
};

// 128/ln 2, and ln 2/128 as a 32-bit high part (so that k·high is exact for every k used) and the
// double nearest the rest.
constexpr double exp_reduction_scale = 0x1.71547652b82fep+7;
constexpr double exp_reduction_hi = 0x1.62e42ffp-8;
constexpr double exp_reduction_lo = -0x1.718432a1b0e26p-42;

// Adding and subtracting 1.5·2^52 rounds a double below 2^51 in magnitude to an integer.
constexpr double round_to_integer_shift = 0x1.8p52;

// The reduced argument's e^r − 1 beyond its first two terms: r²·(1/2 + r/6 + … + r⁴/720), enough
// for |r| ≤ ln 2/256, where the next term is below 2^-71.
double exp_tail(double r) {
  const double r2 = r * r;
  const double p = (1.0 / 2 + r * (1.0 / 6)) + r2 * ((1.0 / 24 + r * (1.0 / 120)) + r2 * (1.0 / 720));
  return r2 * p;
}

// For ln: the argument's significand m in [1, 2) falls in one of 256 intervals by its leading 8
// fraction bits; from 1.5 up m is halved (and the exponent raised), so that every m lies in
// [0.75, 1.5) and values near 1 stay near 1. Each entry holds c, 1/(the interval's centre) rounded
// to 9 significant bits, so that m·c − 1 is small (|r| < 2^-7.6) and can be formed exactly, and
// −ln c as a pair. The two intervals that touch 1 have c = 1 and −ln c = 0, so ln x of x near 1
// is the polynomial alone and keeps its relative accuracy.
struct log_entry {
  double c;
  double minus_log_hi;
  double minus_log_lo;
};
constexpr int log_table_bits = 8;
constexpr log_entry log_table[1 << log_table_bits] = {
    {0x1p+0, 0x0p+0, 0x0p+0},
    {0x1.fdp-1, 0x1.8121214586b54p-8, 0x1.c14b9f9377a1dp-65},
    {0x1.fbp-1, 0x1.41929f96832fp-7, -0x1.c5517f64bc223p-61},
    {0x1.f9p-1, 0x1.c317384c75f06p-7, 0x1.806208c04c22p-61},
    {0x1.f7p-1, 0x1.228fb1fea2e28p-6, -0x1.cd7b66e01c26dp-61},
    {0x1.f5p-1, 0x1.63d6178690bd6p-6, -0x1.8ed4d357c9c97p-64},
    {0x1.f3p-1, 0x1.a55f548c5c43fp-6, 0x1.ec1a5f86d41f9p-62},
    {0x1.f1p-1, 0x1.e72bf2813ce51p-6, 0x1.75b44595cab18p-60},
    {0x1.fp-1, 0x1.0415d89e74444p-5, 0x1.c05cf1d753622p-59},
    {0x1.eep-1, 0x1.252f32f8d183fp-5, -0x1.947f792615916p-59},
    {0x1.ecp-1, 0x1.466aed42de3eap-5, -0x1.cdd6f7f4a137ep-59},
    {0x1.eap-1, 0x1.67c94f2d4bb58p-5, 0x1.0413e6505e603p-59},
    {0x1.e8p-1, 0x1.894aa149fb343p-5, 0x1.a8be97660a23dp-60},
    {0x1.e6p-1, 0x1.aaef2d0fb10fcp-5, 0x1.a353bb42e0addp-61},
    {0x1.e5p-1, 0x1.bbcebfc68f42p-5, 0x1.e5cf3a0f56f72p-60},
    {0x1.e3p-1, 0x1.dda8adc67ee4ep-5, 0x1.4e6c986f44c55p-59},
    {0x1.e1p-1, 0x1.ffa6911ab9301p-5, -0x1.cd9f1f95c2eedp-59},
    {0x1.dfp-1, 0x1.10e45b3cae831p-4, -0x1.a4a128d192686p-58},
    {0x1.ddp-1, 0x1.2207b5c78549ep-4, -0x1.cc0fbce104eaap-58},
    {0x1.dcp-1, 0x1.2aa04a44717a5p-4, -0x1.d15d38d2fa3f7p-58},
    {0x1.dap-1, 0x1.3bdf5a7d1ee64p-4, 0x1.7a976d3b5b45fp-59},
    {0x1.d8p-1, 0x1.4d3115d207eacp-4, 0x1.769f42c7842ccp-58},
    {0x1.d7p-1, 0x1.55e10050e0384p-4, -0x1.45f9d61c68c1bp-58},
    {0x1.d5p-1, 0x1.674f089365a7ap-4, -0x1.9acd8b33f8fdcp-58},
    {0x1.d3p-1, 0x1.78d02263d82d3p-4, 0x1.abca5b4fdb88p-58},
    {0x1.d2p-1, 0x1.8197e2f40e3fp-4, 0x1.b9f2dffbeed43p-60},
    {0x1.dp-1, 0x1.9335e5d594989p-4, -0x1.478a85704ccb7p-58},
    {0x1.cep-1, 0x1.a4e7640b1bc38p-4, -0x1.5b5ca203e4259p-58},
    {0x1.cdp-1, 0x1.adc77ee5aea8cp-4, 0x1.37d8f39bee659p-58},
    {0x1.cbp-1, 0x1.bf968769fca11p-4, -0x1.cdc9f6f5f38c7p-59},
    {0x1.c9p-1, 0x1.d179788219364p-4, 0x1.9daf7df76ad2ap-59},
    {0x1.c8p-1, 0x1.da727638446a2p-4, 0x1.401fa71733019p-58},
    {0x1.c6p-1, 0x1.ec739830a112p-4, -0x1.a2bf991780d3fp-59},
    {0x1.c5p-1, 0x1.f57bc7d9005dbp-4, -0x1.9361574fb24e2p-58},
    {0x1.c3p-1, 0x1.03cdc0a51ec0dp-3, 0x1.39e2d3f8b7d1p-57},
    {0x1.c2p-1, 0x1.08598b59e3a07p-3, -0x1.dd7009902bf32p-57},
    {0x1.cp-1, 0x1.1178e8227e47cp-3, -0x1.0e63a5f01c691p-58},
    {0x1.bfp-1, 0x1.160c8024b27b1p-3, -0x1.2d56ff61c2bfbp-57},
    {0x1.bdp-1, 0x1.1f3b925f25d41p-3, 0x1.62c9ef939ac5dp-59},
    {0x1.bcp-1, 0x1.23d712a49c202p-3, -0x1.6e38161051d69p-57},
    {0x1.bap-1, 0x1.2d1610c86813ap-3, -0x1.499a3f25af95fp-58},
    {0x1.b9p-1, 0x1.31b994d3a4f85p-3, -0x1.c4716bdfc0cc9p-58},
    {0x1.b7p-1, 0x1.3b08b6757f2a9p-3, 0x1.70d6cdf05266cp-60},
    {0x1.b6p-1, 0x1.3fb45a59928ccp-3, -0x1.d87e6a354d056p-57},
    {0x1.b4p-1, 0x1.4913d8333b561p-3, -0x1.0d5604930f135p-58},
    {0x1.b3p-1, 0x1.4dc7b897bc1c8p-3, -0x1.927d47803c5f4p-57},
    {0x1.b1p-1, 0x1.5737cc9018cddp-3, 0x1.4f4d710fec38ep-57},
    {0x1.bp-1, 0x1.5bf406b543db2p-3, -0x1.1f5b44c0df7e7p-61},
    {0x1.aep-1, 0x1.6574ebe8c133ap-3, -0x1.d34f0f4621bedp-60},
    {0x1.adp-1, 0x1.6a399dabbd383p-3, 0x1.96332bd4b341fp-57},
    {0x1.acp-1, 0x1.6f0128b756abcp-3, -0x1.8de59c21e166cp-57},
    {0x1.aap-1, 0x1.7898d85444c73p-3, 0x1.ef8f6ebcfb201p-58},
    {0x1.a9p-1, 0x1.7d6903caf5adp-3, -0x1.ac5f0c075b847p-59},
    {0x1.a7p-1, 0x1.871213750e994p-3, 0x1.d685f35eea2ap-57},
    {0x1.a6p-1, 0x1.8beafeb38fe8cp-3, 0x1.55aa8b6997a4p-58},
    {0x1.a5p-1, 0x1.90c6db9fcbcd9p-3, 0x1.054473941ad99p-57},
    {0x1.a3p-1, 0x1.9a8778debaa38p-3, 0x1.f47dfd871f87fp-57},
    {0x1.a2p-1, 0x1.9f6c407089664p-3, 0x1.35a19605e67efp-59},
    {0x1.a1p-1, 0x1.a454082e6ab05p-3, 0x1.df207dc5c34c6p-58},
    {0x1.9fp-1, 0x1.ae2ca6f672bd4p-3, 0x1.ab5ca9eaa088ap-57},
    {0x1.9ep-1, 0x1.b31d8575bce3dp-3, -0x1.6353ab386a94dp-57},
    {0x1.9dp-1, 0x1.b811730b823d2p-3, 0x1.a0ee735d9f0ecp-60},
    {0x1.9cp-1, 0x1.bd087383bd8adp-3, 0x1.dd355f6a516d7p-60},
    {0x1.9ap-1, 0x1.c6ffbc6f00f71p-3, -0x1.8e58b2c57a4a5p-57},
    {0x1.99p-1, 0x1.cc000c9db3c52p-3, 0x1.53d154280394fp-57},
    {0x1.98p-1, 0x1.d1037f2655e7bp-3, 0x1.60629242471a2p-57},
    {0x1.96p-1, 0x1.db13db0d4894p-3, 0x1.aa11d49f96cb9p-58},
    {0x1.95p-1, 0x1.e020cc6235ab5p-3, 0x1.fea48dd7b81d1p-58},
    {0x1.94p-1, 0x1.e530effe71012p-3, 0x1.2276041f43042p-59},
    {0x1.93p-1, 0x1.ea4449f04aaf5p-3, -0x1.d33919ab94074p-57},
    {0x1.91p-1, 0x1.f474b134df229p-3, -0x1.27c77ded76aadp-58},
    {0x1.9p-1, 0x1.f991c6cb3b379p-3, 0x1.f665066f980a2p-57},
    {0x1.8fp-1, 0x1.feb2233ea07cdp-3, 0x1.8de00938b4c4p-61},
    {0x1.8ep-1, 0x1.01eae5626c691p-2, -0x1.18290bd2932e2p-59},
    {0x1.8dp-1, 0x1.047e60cde83b8p-2, -0x1.0779634061cbcp-56},
    {0x1.8bp-1, 0x1.09aa572e6c6d4p-2, 0x1.43c2e68684d53p-57},
    {0x1.8ap-1, 0x1.0c42d676162e3p-2, 0x1.162c79d5d11eep-58},
    {0x1.89p-1, 0x1.0edd060b78081p-2, -0x1.92b49ef282b09p-57},
    {0x1.88p-1, 0x1.1178e8227e47cp-2, -0x1.0e63a5f01c691p-57},
    {0x1.87p-1, 0x1.14167ef367783p-2, 0x1.e0936abd4fa6ep-62},
    {0x1.86p-1, 0x1.16b5ccbacfb73p-2, 0x1.66fbd28b40935p-56},
    {0x1.84p-1, 0x1.1bf99635a6b95p-2, -0x1.12aeb84249223p-57},
    {0x1.83p-1, 0x1.1e9e1678899f4p-2, 0x1.512c3749a1e4ep-56},
    {0x1.82p-1, 0x1.214456d0eb8d4p-2, 0x1.f7ae91aeba60ap-57},
    {0x1.81p-1, 0x1.23ec5991eba49p-2, 0x1.bb75d1addf87p-60},
    {0x1.8p-1, 0x1.269621134db92p-2, 0x1.e0efadd9db02bp-56},
    {0x1.7fp-1, 0x1.2941afb186b7cp-2, -0x1.856e61c51574p-57},
    {0x1.7ep-1, 0x1.2bef07cdc9354p-2, -0x1.82dad7fd86088p-56},
    {0x1.7cp-1, 0x1.314f1e1d35ce4p-2, -0x1.3d69909e5c3dcp-56},
    {0x1.7bp-1, 0x1.3401e12aecba1p-2, -0x1.cd55b8a4746cp-58},
    {0x1.7ap-1, 0x1.36b6776be1117p-2, -0x1.324f0e883858ep-58},
    {0x1.79p-1, 0x1.396ce359bbf54p-2, -0x1.ce2b31b31e8bp-58},
    {0x1.78p-1, 0x1.3c25277333184p-2, -0x1.2ad27e50a8ec6p-56},
    {0x1.77p-1, 0x1.3edf463c1683ep-2, 0x1.83d680d3c1084p-56},
    {0x1.76p-1, 0x1.419b423d5e8c7p-2, 0x1.0dbb243827392p-57},
    {0x1.75p-1, 0x1.44591e0539f49p-2, -0x1.2b125247b0fa5p-56},
    {0x1.74p-1, 0x1.4718dc271c41bp-2, 0x1.8fb4c14c56eefp-60},
    {0x1.73p-1, 0x1.49da7f3bcc41fp-2, -0x1.9964a168ccacap-57},
    {0x1.72p-1, 0x1.4c9e09e172c3cp-2, -0x1.123615b147a5dp-58},
    {0x1.71p-1, 0x1.4f637ebba981p-2, -0x1.58cb3124b9245p-56},
    {0x1.7p-1, 0x1.522ae0738a3d8p-2, -0x1.8f7e9b38a6979p-57},
    {0x1.6fp-1, 0x1.54f431b7be1a9p-2, -0x1.aacfdbbdab914p-56},
    {0x1.6ep-1, 0x1.57bf753c8d1fbp-2, -0x1.0908d15f88b63p-57},
    {0x1.6dp-1, 0x1.5a8cadbbedfa1p-2, -0x1.e6c2bdfb3e037p-58},
    {0x1.6cp-1, 0x1.5d5bddf595f3p-2, -0x1.6541148cbb8a2p-56},
    {0x1.6bp-1, 0x1.602d08af091ecp-2, -0x1.6e8920c09b73fp-58},
    {0x1.6ap-1, 0x1.630030b3aac49p-2, 0x1.dc18ce51fff99p-57},
    {0x1.69p-1, 0x1.65d558d4ce00bp-2, -0x1.7605a4748480ap-56},
    {0x1.68p-1, 0x1.68ac83e9c6a14p-2, 0x1.a64eadd740178p-58},
    {0x1.67p-1, 0x1.6b85b4cffa3fdp-2, -0x1.8af2c8dafcb08p-57},
    {0x1.66p-1, 0x1.6e60ee6af1972p-2, 0x1.657c222d868cdp-58},
    {0x1.65p-1, 0x1.713e33a46a17cp-2, -0x1.9367a05ae38d3p-56},
    {0x1.64p-1, 0x1.741d876c67bb1p-2, 0x1.84a4ee3059583p-56},
    {0x1.63p-1, 0x1.76feecb947175p-2, -0x1.118d9eb4ea362p-56},
    {0x1.62p-1, 0x1.79e26687cfb3ep-2, -0x1.c168817443f22p-56},
    {0x1.61p-1, 0x1.7cc7f7db46a0ep-2, -0x1.8438023cdc3d3p-56},
    {0x1.6p-1, 0x1.7fafa3bd8151cp-2, -0x1.219024acd3b77p-58},
    {0x1.5fp-1, 0x1.82996d3ef8bcbp-2, -0x1.2aa30536bb6bep-56},
    {0x1.5ep-1, 0x1.85855776dcbfbp-2, -0x1.486666443b153p-56},
    {0x1.5dp-1, 0x1.8873658327ccfp-2, -0x1.c43eff892d8dp-58},
    {0x1.5cp-1, 0x1.8b639a88b2df5p-2, -0x1.70f2f38238303p-56},
    {0x1.5bp-1, 0x1.8e55f9b349b83p-2, 0x1.e2763763baffcp-56},
    {0x1.5ap-1, 0x1.914a8635bf68ap-2, -0x1.ad4bb98c1f2c5p-56},
    {0x1.59p-1, 0x1.9441434a03259p-2, 0x1.c0e4afffa1b77p-56},
    {0x1.58p-1, 0x1.973a3431356aep-2, -0x1.89d2816cf838fp-57},
    {0x1.58p-1, 0x1.973a3431356aep-2, -0x1.89d2816cf838fp-57},
    {0x1.57p-1, 0x1.9a355c33bd6bap-2, -0x1.959578e82a9d9p-57},
    {0x1.56p-1, 0x1.9d32bea15ed3bp-2, 0x1.87bcbcfd3e187p-59},
    {0x1.55p+0, -0x1.2596010df763ap-2, 0x1.0f76c57075e9ep-58},
    {0x1.54p+0, -0x1.22941fbcf7966p-2, 0x1.76f5eb09628afp-56},
    {0x1.53p+0, -0x1.1f8ff9e48a2f3p-2, 0x1.c9fdf9a0c4b07p-56},
    {0x1.52p+0, -0x1.1c898c16999fbp-2, 0x1.0e5c62aff1c44p-60},
    {0x1.51p+0, -0x1.1980d2dd4236fp-2, -0x1.9d3d1b0e4d147p-56},
    {0x1.51p+0, -0x1.1980d2dd4236fp-2, -0x1.9d3d1b0e4d147p-56},
    {0x1.5p+0, -0x1.1675cababa60ep-2, -0x1.ce63eab883717p-61},
    {0x1.4fp+0, -0x1.136870293a8bp-2, -0x1.7b66298edd24ap-56},
    {0x1.4ep+0, -0x1.1058bf9ae4ad5p-2, -0x1.89fa0ab4cb31dp-58},
    {0x1.4dp+0, -0x1.0d46b579ab74bp-2, -0x1.03ec81c3cbd92p-57},
    {0x1.4cp+0, -0x1.0a324e27390e3p-2, -0x1.7dcfde8061c03p-56},
    {0x1.4bp+0, -0x1.071b85fcd590dp-2, -0x1.d1707f97bde8p-58},
    {0x1.4bp+0, -0x1.071b85fcd590dp-2, -0x1.d1707f97bde8p-58},
    {0x1.4ap+0, -0x1.0402594b4d041p-2, 0x1.28ec217a5022dp-57},
    {0x1.49p+0, -0x1.00e6c45ad501dp-2, 0x1.cb9568ff6feadp-57},
    {0x1.48p+0, -0x1.fb9186d5e3e2bp-3, 0x1.caaae64f21acbp-57},
    {0x1.47p+0, -0x1.f550a564b7b37p-3, -0x1.c5f6dfd018c37p-61},
    {0x1.46p+0, -0x1.ef0adcbdc5936p-3, -0x1.48637950dc20dp-57},
    {0x1.46p+0, -0x1.ef0adcbdc5936p-3, -0x1.48637950dc20dp-57},
    {0x1.45p+0, -0x1.e8c0252aa5a6p-3, 0x1.6e03a39bfc89bp-59},
    {0x1.44p+0, -0x1.e27076e2af2e6p-3, 0x1.61578001e0162p-59},
    {0x1.43p+0, -0x1.dc1bca0abec7dp-3, -0x1.834c51998b6fcp-57},
    {0x1.42p+0, -0x1.d5c216b4fbb91p-3, -0x1.6e443597e4d4p-57},
    {0x1.42p+0, -0x1.d5c216b4fbb91p-3, -0x1.6e443597e4d4p-57},
    {0x1.41p+0, -0x1.cf6354e09c5dcp-3, -0x1.239a07d55b695p-57},
    {0x1.4p+0, -0x1.c8ff7c79a9a22p-3, 0x1.4f689f8434012p-57},
    {0x1.3fp+0, -0x1.c2968558c18c1p-3, 0x1.73dee38a3fb6bp-57},
    {0x1.3fp+0, -0x1.c2968558c18c1p-3, 0x1.73dee38a3fb6bp-57},
    {0x1.3ep+0, -0x1.bc286742d8cd6p-3, -0x1.4fce744870f55p-58},
    {0x1.3dp+0, -0x1.b5b519e8fb5a4p-3, -0x1.ba27fdc19e1ap-57},
    {0x1.3cp+0, -0x1.af3c94e80bff3p-3, 0x1.398cff3641985p-58},
    {0x1.3bp+0, -0x1.a8becfc882f19p-3, 0x1.e8c37918c39ebp-58},
    {0x1.3bp+0, -0x1.a8becfc882f19p-3, 0x1.e8c37918c39ebp-58},
    {0x1.3ap+0, -0x1.a23bc1fe2b563p-3, -0x1.93711b07a998cp-59},
    {0x1.39p+0, -0x1.9bb362e7dfb83p-3, -0x1.575e31f003e0cp-57},
    {0x1.38p+0, -0x1.9525a9cf456b4p-3, -0x1.d904c1d4e2e26p-57},
    {0x1.38p+0, -0x1.9525a9cf456b4p-3, -0x1.d904c1d4e2e26p-57},
    {0x1.37p+0, -0x1.8e928de886d41p-3, 0x1.569d851a5677p-57},
    {0x1.36p+0, -0x1.87fa06520c911p-3, 0x1.bf7fdbfa08d9ap-57},
    {0x1.35p+0, -0x1.815c0a14357ebp-3, 0x1.4be48073a0564p-58},
    {0x1.35p+0, -0x1.815c0a14357ebp-3, 0x1.4be48073a0564p-58},
    {0x1.34p+0, -0x1.7ab890210d909p-3, -0x1.be36b2d6a0608p-59},
    {0x1.33p+0, -0x1.740f8f54037a5p-3, 0x1.b264062a84cdbp-58},
    {0x1.33p+0, -0x1.740f8f54037a5p-3, 0x1.b264062a84cdbp-58},
    {0x1.32p+0, -0x1.6d60fe719d21dp-3, 0x1.caae268ecd179p-57},
    {0x1.31p+0, -0x1.66acd4272ad51p-3, 0x1.0900e4e1ea8b2p-58},
    {0x1.3p+0, -0x1.5ff3070a793d4p-3, 0x1.bc60efafc6f6ep-58},
    {0x1.3p+0, -0x1.5ff3070a793d4p-3, 0x1.bc60efafc6f6ep-58},
    {0x1.2fp+0, -0x1.59338d9982086p-3, 0x1.65d22aa8ad7cfp-58},
    {0x1.2ep+0, -0x1.526e5e3a1b438p-3, 0x1.746ff8a470d3ap-57},
    {0x1.2ep+0, -0x1.526e5e3a1b438p-3, 0x1.746ff8a470d3ap-57},
    {0x1.2dp+0, -0x1.4ba36f39a55e5p-3, -0x1.68981bcc36756p-57},
    {0x1.2cp+0, -0x1.44d2b6ccb7d1ep-3, -0x1.9f4f6543e1f88p-57},
    {0x1.2cp+0, -0x1.44d2b6ccb7d1ep-3, -0x1.9f4f6543e1f88p-57},
    {0x1.2bp+0, -0x1.3dfc2b0ecc62ap-3, 0x1.ab3a8e7d81017p-58},
    {0x1.2ap+0, -0x1.371fc201e8f74p-3, -0x1.de6cb62af18ap-58},
    {0x1.2ap+0, -0x1.371fc201e8f74p-3, -0x1.de6cb62af18ap-58},
    {0x1.29p+0, -0x1.303d718e47fd3p-3, 0x1.6b9c7d96091fap-63},
    {0x1.28p+0, -0x1.29552f81ff523p-3, -0x1.301771c407dbfp-57},
    {0x1.28p+0, -0x1.29552f81ff523p-3, -0x1.301771c407dbfp-57},
    {0x1.27p+0, -0x1.2266f190a5acbp-3, -0x1.f547bf1809e88p-57},
    {0x1.26p+0, -0x1.1b72ad52f67ap-3, -0x1.483023472cd74p-58},
    {0x1.26p+0, -0x1.1b72ad52f67ap-3, -0x1.483023472cd74p-58},
    {0x1.25p+0, -0x1.14785846742acp-3, -0x1.a28813e3a7f07p-57},
    {0x1.24p+0, -0x1.0d77e7cd08e59p-3, -0x1.9a5dc5e9030acp-57},
    {0x1.24p+0, -0x1.0d77e7cd08e59p-3, -0x1.9a5dc5e9030acp-57},
    {0x1.23p+0, -0x1.0671512ca596ep-3, -0x1.50c647eb86499p-58},
    {0x1.22p+0, -0x1.fec9131dbeabbp-4, 0x1.5746b9981b36cp-58},
    {0x1.22p+0, -0x1.fec9131dbeabbp-4, 0x1.5746b9981b36cp-58},
    {0x1.21p+0, -0x1.f0a30c01162a6p-4, -0x1.85f325c5bbacdp-58},
    {0x1.2p+0, -0x1.e27076e2af2e6p-4, 0x1.61578001e0162p-60},
    {0x1.2p+0, -0x1.e27076e2af2e6p-4, 0x1.61578001e0162p-60},
    {0x1.1fp+0, -0x1.d4313d66cb35dp-4, -0x1.790dd951d90fap-58},
    {0x1.1ep+0, -0x1.c5e548f5bc743p-4, -0x1.5d617ef8161b1p-60},
    {0x1.1ep+0, -0x1.c5e548f5bc743p-4, -0x1.5d617ef8161b1p-60},
    {0x1.1dp+0, -0x1.b78c82bb0eda1p-4, -0x1.0878cf0327e21p-61},
    {0x1.1dp+0, -0x1.b78c82bb0eda1p-4, -0x1.0878cf0327e21p-61},
    {0x1.1cp+0, -0x1.a926d3a4ad563p-4, -0x1.942f48aa70ea9p-58},
    {0x1.1bp+0, -0x1.9ab42462033adp-4, 0x1.2099e1c184e8ep-59},
    {0x1.1bp+0, -0x1.9ab42462033adp-4, 0x1.2099e1c184e8ep-59},
    {0x1.1ap+0, -0x1.8c345d6319b21p-4, 0x1.4a697ab3424a9p-61},
    {0x1.1ap+0, -0x1.8c345d6319b21p-4, 0x1.4a697ab3424a9p-61},
    {0x1.19p+0, -0x1.7da766d7b12cdp-4, 0x1.eeedfcdd94131p-58},
    {0x1.18p+0, -0x1.6f0d28ae56b4cp-4, 0x1.906d99184b992p-58},
    {0x1.18p+0, -0x1.6f0d28ae56b4cp-4, 0x1.906d99184b992p-58},
    {0x1.17p+0, -0x1.60658a93750c4p-4, 0x1.388458ec21b6ap-58},
    {0x1.17p+0, -0x1.60658a93750c4p-4, 0x1.388458ec21b6ap-58},
    {0x1.16p+0, -0x1.51b073f06183fp-4, -0x1.a49e39a1a8be4p-58},
    {0x1.15p+0, -0x1.42edcbea646fp-4, -0x1.ddd4f935996c9p-59},
    {0x1.15p+0, -0x1.42edcbea646fp-4, -0x1.ddd4f935996c9p-59},
    {0x1.14p+0, -0x1.341d7961bd1d1p-4, 0x1.b599f227becbbp-58},
    {0x1.14p+0, -0x1.341d7961bd1d1p-4, 0x1.b599f227becbbp-58},
    {0x1.13p+0, -0x1.253f62f0a1417p-4, 0x1.c125963fc4cfdp-62},
    {0x1.12p+0, -0x1.16536eea37ae1p-4, 0x1.79da3e8c22cdap-60},
    {0x1.12p+0, -0x1.16536eea37ae1p-4, 0x1.79da3e8c22cdap-60},
    {0x1.11p+0, -0x1.075983598e471p-4, -0x1.80da5333c45b8p-59},
    {0x1.11p+0, -0x1.075983598e471p-4, -0x1.80da5333c45b8p-59},
    {0x1.1p+0, -0x1.f0a30c01162a6p-5, -0x1.85f325c5bbacdp-59},
    {0x1.1p+0, -0x1.f0a30c01162a6p-5, -0x1.85f325c5bbacdp-59},
    {0x1.0fp+0, -0x1.d276b8adb0b52p-5, -0x1.1e3c53257fd47p-61},
    {0x1.0fp+0, -0x1.d276b8adb0b52p-5, -0x1.1e3c53257fd47p-61},
    {0x1.0ep+0, -0x1.b42dd711971bfp-5, 0x1.eb9759c130499p-60},
    {0x1.0dp+0, -0x1.95c830ec8e3ebp-5, -0x1.f5a0e80520bf2p-59},
    {0x1.0dp+0, -0x1.95c830ec8e3ebp-5, -0x1.f5a0e80520bf2p-59},
    {0x1.0cp+0, -0x1.77458f632dcfcp-5, -0x1.18d3ca87b9296p-59},
    {0x1.0cp+0, -0x1.77458f632dcfcp-5, -0x1.18d3ca87b9296p-59},
    {0x1.0bp+0, -0x1.58a5bafc8e4d5p-5, 0x1.ce55c2b4e2b72p-59},
    {0x1.0bp+0, -0x1.58a5bafc8e4d5p-5, 0x1.ce55c2b4e2b72p-59},
    {0x1.0ap+0, -0x1.39e87b9febd6p-5, 0x1.5bfa937f551bbp-59},
    {0x1.0ap+0, -0x1.39e87b9febd6p-5, 0x1.5bfa937f551bbp-59},
    {0x1.09p+0, -0x1.1b0d98923d98p-5, 0x1.e9ae889bac481p-60},
    {0x1.09p+0, -0x1.1b0d98923d98p-5, 0x1.e9ae889bac481p-60},
    {0x1.08p+0, -0x1.f829b0e7833p-6, -0x1.33e3f04f1ef23p-60},
    {0x1.07p+0, -0x1.b9fc027af9198p-6, 0x1.0ae69229dc868p-64},
    {0x1.07p+0, -0x1.b9fc027af9198p-6, 0x1.0ae69229dc868p-64},
    {0x1.06p+0, -0x1.7b91b07d5b11bp-6, 0x1.5b602ace3a51p-60},
    {0x1.06p+0, -0x1.7b91b07d5b11bp-6, 0x1.5b602ace3a51p-60},
    {0x1.05p+0, -0x1.3cea44346a575p-6, 0x1.0cb5a902b3a1cp-62},
    {0x1.05p+0, -0x1.3cea44346a575p-6, 0x1.0cb5a902b3a1cp-62},
    {0x1.04p+0, -0x1.fc0a8b0fc03e4p-7, 0x1.83092c59642a1p-62},
    {0x1.04p+0, -0x1.fc0a8b0fc03e4p-7, 0x1.83092c59642a1p-62},
    {0x1.03p+0, -0x1.7dc475f810a77p-7, 0x1.16d7687d3df21p-62},
    {0x1.03p+0, -0x1.7dc475f810a77p-7, 0x1.16d7687d3df21p-62},
    {0x1.02p+0, -0x1.fe02a6b106789p-8, 0x1.e44b7e3711ebfp-67},
    {0x1.02p+0, -0x1.fe02a6b106789p-8, 0x1.e44b7e3711ebfp-67},
    {0x1.01p+0, -0x1.ff00aa2b10bcp-9, -0x1.2821ad5a6d353p-63},
    {0x1.01p+0, -0x1.ff00aa2b10bcp-9, -0x1.2821ad5a6d353p-63},
    {0x1p+0, 0x0p+0, 0x0p+0},
};

// Below this ln(1 + a) is the polynomial in a itself: the largest |r| of the table's intervals.
constexpr double log1p_direct_limit = 0x1p-8;

// ln 2 as a 42-bit high part (e·high is exact for every exponent) and the double nearest the rest.
constexpr double ln2_hi = 0x1.62e42fefa38p-1;
constexpr double ln2_lo = 0x1.ef35793c7673p-45;

// ln(1 + r) beyond its first two terms, divided by r³: 1/3 − r/4 + … − r⁵/8, enough for
// |r| < 2^-7.6, where the next term is below 2^-64 of ln(1 + r).
double log_tail_over_cube(double r) {
  const double r2 = r * r;
  return ((1.0 / 3 - r * (1.0 / 4)) + r2 * (1.0 / 5 - r * (1.0 / 6))) + (r2 * r2) * (1.0 / 7 - r * (1.0 / 8));
}

// ln(1 + r) for the pair r = hi + lo, |r| < 2^-7.6: r − r²/2 + r³·tail, with lo entering through
// the derivative 1/(1 + r). The result is not normalised: hi carries the leading terms exactly.
pair log1p_small(double hi, double lo) {
  // r² is rounded: its error is below 2^-62 of ln(1 + r).
  const double square = hi * hi;
  const pair leading = fast_two_sum(hi, -0.5 * square);
  return {leading.hi, leading.lo + (hi * square * log_tail_over_cube(hi) + (lo - lo * hi))};
}

}  // namespace

scaled_pair exp_extended(double hi, double lo) {
  const double kd = (hi * exp_reduction_scale + round_to_integer_shift) - round_to_integer_shift;
  const int k = static_cast<int>(kd);
  // r = x − k·ln 2/128: the first difference is exact (k·high is exact and close to hi).
  const double t = hi - kd * exp_reduction_hi;
  const pair r = fast_two_sum(t, -(kd * exp_reduction_lo));
  const double r_lo = r.lo + lo;
  // e^r − 1 = r.hi + (tail + r_lo·(1 + r.hi)), whose parts after r.hi are below 2^-60 of the sum.
  const double rest = exp_tail(r.hi) + (r_lo + r_lo * r.hi);
  const pair& entry = exp_table[k & (exp_table_size - 1)];
  // entry·(1 + r.hi + rest), with entry.hi·r.hi exact.
  const pair product = two_product(entry.hi, r.hi);
  const pair sum = fast_two_sum(entry.hi, product.hi);
  const double low = (sum.lo + product.lo) + (entry.lo + (entry.hi * rest + entry.lo * r.hi));
  const pair v = fast_two_sum(sum.hi, low);
  return {v.hi, v.lo, k >> exp_table_bits};
}

pair log_extended(double hi, double lo) {
  fp_bits<double> bits(hi);
  int exponent = 0;
  if (bits.exponent_field() == 0) {  // subnormal: lift it into the normal range first
    bits = fp_bits<double>(hi * 0x1p54);
    exponent = -54;
  }
  const std::uint64_t index = (bits.pattern >> (52 - log_table_bits)) & ((1u << log_table_bits) - 1);
  // The significand with exponent field 1023 (m in [1, 2)) or, from 1.5 up, 1022 (m/2).
  const std::uint64_t halved = index >> (log_table_bits - 1);
  exponent += static_cast<int>(bits.exponent_field() >> 52) - 1023 + static_cast<int>(halved);
  const double m = std::bit_cast<double>(bits.fraction_field() | (std::uint64_t(1023 - halved) << 52));
  const log_entry& entry = log_table[index];
  // r = m·c − 1 exactly: m in two halves of 26 and 27 bits, each of whose products with the
  // 9-bit c is exact, and m_hi·c − 1 is exact since m_hi·c is close to 1.
  const double m_hi = std::bit_cast<double>(std::bit_cast<std::uint64_t>(m) & ~((std::uint64_t(1) << 26) - 1));
  const double m_lo = m - m_hi;
  const pair r = two_sum(m_hi * entry.c - 1, m_lo * entry.c);
  const pair log_r = log1p_small(r.hi, r.lo);
  // exponent·ln 2 − ln c, whose high parts add exactly up to one rounding kept in the low part.
  const double e = exponent;
  const pair constant = two_sum(e * ln2_hi, entry.minus_log_hi);
  const pair sum = two_sum(constant.hi, log_r.hi);
  const double low = sum.lo + (constant.lo + (e * ln2_lo + entry.minus_log_lo)) + log_r.lo + lo / hi;
  return fast_two_sum(sum.hi, low);
}

pair log1p_extended(double hi, double lo) {
  // Near 0 the polynomial takes the argument itself: through 1 + a, the division lo/hi that
  // brings a's low part in would round at 2^-53 of it, too coarse for a result of the size of a.
  if (std::fabs(hi) < log1p_direct_limit) {
    const pair v = log1p_small(hi, lo);
    return fast_two_sum(v.hi, v.lo);
  }
  const pair u = two_sum(1.0, hi);
  return log_extended(u.hi, u.lo + lo);
}

}  // namespace halyx::math::detail
