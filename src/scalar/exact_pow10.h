// Powers of ten that are exact doubles, for the exact case of decimal to
// double conversion that both number readers take first (the JSON number
// reader and the YAML float reader): when the significant digits form an
// integer that is an exact double and the decimal exponent e has |e| <= 22,
// one IEEE multiply or divide by 10^|e| gives the correctly rounded result.
// 10^22 = 2^22 * 5^22 and 5^22 < 2^53; 5^23 is not.
#ifndef TANDREL_SCALAR_EXACT_POW10_H
#define TANDREL_SCALAR_EXACT_POW10_H

inline constexpr double tdr_exact_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

#endif
