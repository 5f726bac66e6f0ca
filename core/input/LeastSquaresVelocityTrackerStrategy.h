// Velocity from a weighted least-squares polynomial fit of the recent positions.
#pragma once

#include "core/input/VelocityTrackerStrategy.h"

namespace android {

class LeastSquaresVelocityTrackerStrategy : public SampleRingVelocityTrackerStrategy {
public:
    enum Weighting : int32_t {
        WEIGHTING_NONE = 0,     // every sample counts alike
        WEIGHTING_DELTA = 1,    // by the time to the next newer sample
        WEIGHTING_CENTRAL = 2,  // the middle of the window counts most
        WEIGHTING_RECENT = 3,   // the newest 50 ms count most
    };

    static constexpr nsecs_t HORIZON = 100 * 1000000LL;  // samples older than this are not fitted

    explicit LeastSquaresVelocityTrackerStrategy(uint32_t degree, Weighting weighting = WEIGHTING_NONE);

    bool estimate(uint32_t id, VelocityEstimate& outEstimate) const override;

    uint32_t degree() const { return m_degree; }
    Weighting weighting() const { return m_weighting; }

private:
    float chooseWeight(uint32_t index) const;

    uint32_t m_degree;
    Weighting m_weighting;
};

// Fits y ~ b[0] + b[1] t + ... + b[n-1] t^(n-1) to m weighted points (n <= 5,
// m <= 20) by QR decomposition with modified Gram-Schmidt. Fails when the columns
// are dependent; otherwise fills b and the coefficient of determination.
bool fitPolynomial(const float* t, const float* y, const float* w, uint32_t m, uint32_t n, float* outB,
                   float* outDet);

}  // namespace android
