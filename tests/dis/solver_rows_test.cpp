/*
 * Runs each scalar solver row and its vector twin on equal random data and requires identical
 * bytes, on each Highway target the machine can run. Every round fills row structs with raw
 * pointers into shared input planes and into separate but equal output planes, runs both forms and
 * compares the outputs. The order matters for the smoothness rows, because the vertical pass
 * starts from what the horizontal pass left behind.
 */
#include <gtest/gtest.h>

#include "hwy/targets.h"

#include <cstring>
#include <random>
#include <vector>

#include "dis/qelDisSolverRows.h"

namespace {

// Random planes of 80 floats; the kernels get pointers at odd offsets into them.
struct Buffers {
    std::vector<std::vector<float>> planes;
    Buffers(int count, unsigned seed, float lo, float hi)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(lo, hi);
        // 80 floats cover the furthest use: a start of 3 + 2 and 67 elements end at index 71.
        planes.assign(count, std::vector<float>(80));
        for (auto& p : planes) {
            for (float& v : p) {
                v = d(rng);
            }
        }
    }
    // The planes keep ownership, so a row struct built from these pointers must not outlive its
    // Buffers.
    float* at(int i, int offset) { return planes[i].data() + offset; }
};

TEST(SolverRows, VectorTwinsGiveTheReferenceBytes)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        for (int n = 1; n <= 67; ++n) {
            for (int offset : {0, 1, 3}) {
                // Data term: 10 inputs, 5 outputs.
                Buffers in(10, 100u + n, -40.0f, 40.0f);
                // The same seed gives both output sets equal contents, so elements that neither
                // form writes still match in the comparison.
                Buffers outC(5, 1u, 0.0f, 1.0f), outV(5, 1u, 0.0f, 1.0f);
                auto data = [&](Buffers& out) {
                    // The fields are filled by position, so this order must follow the declaration
                    // of DataTermRow. Both forms read the same input planes and differ only in
                    // where they write.
                    return dis::DataTermRow{in.at(0, offset), in.at(1, offset), in.at(2, offset), in.at(3, offset),
                                            in.at(4, offset), in.at(5, offset), in.at(6, offset), in.at(7, offset),
                                            in.at(8, offset), in.at(9, offset), out.at(0, offset), out.at(1, offset),
                                            out.at(2, offset), out.at(3, offset), out.at(4, offset), 0.01f, 1e-6f, 2.5f, 5.0f};
                };
                dis::dataTermRowC(data(outC), n);
                dis::dataTermRowVector(data(outV), n);
                for (int i = 0; i < 5; ++i) {
                    // The whole plane is compared, not just n elements, so a vector row that
                    // writes before its start or past its end fails unless the reference writes
                    // the same bytes there.
                    ASSERT_EQ(std::memcmp(outC.planes[i].data(), outV.planes[i].data(), 80 * sizeof(float)), 0)
                        << "data term n " << n << " offset " << offset << " output " << i;
                }
                // SOR: positive weights and diagonals as the solver has them.
                Buffers nb(13, 200u + n, -2.0f, 2.0f);
                Buffers diag(2, 300u + n, 0.5f, 30.0f);
                Buffers incC(2, 400u + n, -1.0f, 1.0f);
                // The copy is made before either form runs. The rows change these planes, so a
                // later copy would start the vector form from the scalar result.
                Buffers incV = incC;
                auto sor = [&](Buffers& inc) {
                    // Some pointers start one element later than the rest, and plane 1 of diag is
                    // passed at both offset and offset + 2, so the kernels must cope with
                    // differing alignment and with overlapping inputs.
                    return dis::SorRow{inc.at(0, offset), inc.at(1, offset), nb.at(0, offset), nb.at(1, offset),
                                       nb.at(2, offset + 1), nb.at(3, offset + 1), nb.at(4, offset), nb.at(5, offset),
                                       nb.at(6, offset), nb.at(7, offset), diag.at(0, offset), nb.at(8, offset),
                                       nb.at(9, offset), diag.at(1, offset), nb.at(10, offset), diag.at(1, offset + 2),
                                       nb.at(11, offset), nb.at(12, offset), 1.6f};
                };
                dis::sorRowC(sor(incC), n);
                dis::sorRowVector(sor(incV), n);
                for (int i = 0; i < 2; ++i) {
                    ASSERT_EQ(std::memcmp(incC.planes[i].data(), incV.planes[i].data(), 80 * sizeof(float)), 0)
                        << "sor n " << n << " offset " << offset << " plane " << i;
                }
                // Smoothness rows: the last element with and without its link.
                for (int linked : {n, n - 1}) {
                    // The seeds do not depend on linked, so both cases start from the same data
                    // and differ only in the link of the last element.
                    Buffers flow(10, 500u + n, -3.0f, 3.0f);
                    Buffers sysC(9, 600u + n, 0.0f, 5.0f);
                    Buffers sysV = sysC;
                    auto h = [&](Buffers& sys) {
                        return dis::SmoothRowH{flow.at(0, offset), flow.at(1, offset), flow.at(2, offset + 1),
                                               flow.at(3, offset + 1), flow.at(4, offset), flow.at(5, offset),
                                               flow.at(6, offset), flow.at(7, offset), flow.at(8, offset + 1),
                                               flow.at(9, offset + 1), sys.at(0, offset), sys.at(1, offset),
                                               sys.at(2, offset), sys.at(3, offset), sys.at(4, offset),
                                               sys.at(5, offset + 1), sys.at(6, offset + 1), sys.at(7, offset + 1),
                                               sys.at(8, offset + 1), 1e-6f, 10.0f};
                    };
                    dis::smoothRowHC(h(sysC), n, linked);
                    dis::smoothRowHVector(h(sysV), n, linked);
                    for (int i = 0; i < 9; ++i) {
                        ASSERT_EQ(std::memcmp(sysC.planes[i].data(), sysV.planes[i].data(), 80 * sizeof(float)), 0)
                            << "horizontal n " << n << " linked " << linked << " plane " << i;
                    }
                    // Both copies come from sysC, which has just been found equal to sysV. The
                    // vertical forms thus start alike, on planes that already hold the horizontal
                    // result, and a failure below belongs to the vertical row alone.
                    Buffers vC = sysC, vV = sysC;
                    auto v = [&](Buffers& sys) {
                        return dis::SmoothRowV{flow.at(0, offset), flow.at(1, offset), flow.at(2, offset), flow.at(3, offset),
                                               sys.at(0, offset), sys.at(1, offset), sys.at(2, offset), sys.at(3, offset),
                                               sys.at(4, offset), sys.at(5, offset), sys.at(6, offset), sys.at(7, offset),
                                               sys.at(8, offset)};
                    };
                    dis::smoothRowVC(v(vC), n);
                    dis::smoothRowVVector(v(vV), n);
                    for (int i = 0; i < 9; ++i) {
                        ASSERT_EQ(std::memcmp(vC.planes[i].data(), vV.planes[i].data(), 80 * sizeof(float)), 0)
                            << "vertical n " << n << " plane " << i;
                    }
                }
            }
        }
    }
    // Lifts the forced target, which would otherwise stay in effect for later tests in the same
    // process.
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace
