#include "core/input/LeastSquaresVelocityTrackerStrategy.h"

#include <cmath>

namespace android {
namespace {
constexpr uint32_t kMaxCoefficients = 5;
constexpr uint32_t kMaxPoints = LeastSquaresVelocityTrackerStrategy::HISTORY_SIZE;

float vectorDot(const float* a, const float* b, uint32_t m)
{
    float r = 0;
    for (uint32_t i = 0; i < m; ++i) r += a[i] * b[i];
    return r;
}

float vectorNorm(const float* a, uint32_t m)
{
    float r = 0;
    for (uint32_t i = 0; i < m; ++i) r += a[i] * a[i];
    return std::sqrt(r);
}
}  // namespace

bool fitPolynomial(const float* t, const float* y, const float* w, uint32_t m, uint32_t n, float* outB,
                   float* outDet)
{
    if (n == 0 || n > kMaxCoefficients || m == 0 || m > kMaxPoints) return false;

    // The fit is small enough to live on the stack: n columns of m points each.
    float a[kMaxCoefficients][kMaxPoints];
    float q[kMaxCoefficients][kMaxPoints];
    float r[kMaxCoefficients][kMaxCoefficients];
    float wy[kMaxPoints];

    // 1. The weighted Vandermonde columns: A0 = w, Ai = Ai-1 * t.
    for (uint32_t h = 0; h < m; ++h) {
        a[0][h] = w[h];
        for (uint32_t i = 1; i < n; ++i) a[i][h] = a[i - 1][h] * t[h];
    }

    // 2. Modified Gram-Schmidt: each column is orthogonalised against the earlier
    // ones as it stands after the previous subtractions.
    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t h = 0; h < m; ++h) q[j][h] = a[j][h];
        for (uint32_t i = 0; i < j; ++i) {
            const float dot = vectorDot(q[j], q[i], m);
            for (uint32_t h = 0; h < m; ++h) q[j][h] -= dot * q[i][h];
        }
        const float norm = vectorNorm(q[j], m);
        if (norm < 0.000001f) return false;  // the columns are dependent
        const float invNorm = 1.0f / norm;
        for (uint32_t h = 0; h < m; ++h) q[j][h] *= invNorm;
        for (uint32_t i = 0; i < n; ++i) r[j][i] = i < j ? 0.0f : vectorDot(q[j], a[i], m);
    }

    // 3. Back-substitution of R b = Q^T (w y).
    for (uint32_t h = 0; h < m; ++h) wy[h] = y[h] * w[h];
    for (uint32_t i = n; i-- > 0;) {
        float bi = vectorDot(q[i], wy, m);
        for (uint32_t j = i + 1; j < n; ++j) bi -= r[i][j] * outB[j];
        outB[i] = bi / r[i][i];
    }

    // 4. Coefficient of determination, the residuals weighted by w^2.
    float ymean = 0;
    for (uint32_t h = 0; h < m; ++h) ymean += y[h];
    ymean /= static_cast<float>(m);
    float sserr = 0;
    float sstot = 0;
    for (uint32_t h = 0; h < m; ++h) {
        float err = y[h] - outB[0];
        float term = 1;
        for (uint32_t i = 1; i < n; ++i) {
            term *= t[h];
            err -= term * outB[i];
        }
        const float var = y[h] - ymean;
        sserr += w[h] * w[h] * err * err;
        sstot += w[h] * w[h] * var * var;
    }
    *outDet = sstot > 0.000001f ? 1.0f - sserr / sstot : 1.0f;
    return true;
}

LeastSquaresVelocityTrackerStrategy::LeastSquaresVelocityTrackerStrategy(uint32_t degree, Weighting weighting)
    : m_degree(degree), m_weighting(weighting)
{
}

bool LeastSquaresVelocityTrackerStrategy::estimate(uint32_t id, VelocityEstimate& outEstimate) const
{
    outEstimate.clear();

    // 1. Walk back from the newest sample while the pointer is in it and the
    // sample is inside the horizon.
    float x[HISTORY_SIZE];
    float y[HISTORY_SIZE];
    float w[HISTORY_SIZE];
    float time[HISTORY_SIZE];
    uint32_t m = 0;
    uint32_t index = m_index;
    const Movement& newest = m_movements[m_index];
    do {
        const Movement& movement = m_movements[index];
        if (!movement.idBits.hasBit(id)) break;
        const nsecs_t age = newest.eventTime - movement.eventTime;
        if (age > HORIZON) break;
        const Position& position = movement.getPosition(id);
        x[m] = position.x;
        y[m] = position.y;
        w[m] = chooseWeight(index);
        time[m] = -static_cast<float>(age) * 0.000000001f;
        index = (index == 0 ? HISTORY_SIZE : index) - 1;
    } while (++m < HISTORY_SIZE);

    // 2. Nothing to estimate from.
    if (m == 0) return false;

    // 3. A polynomial of the configured degree, lowered to what m points can carry.
    uint32_t degree = m_degree;
    if (degree > m - 1) degree = m - 1;
    if (degree >= 1) {
        const uint32_t n = degree + 1;
        float xCoeff[kMaxCoefficients];
        float yCoeff[kMaxCoefficients];
        float xdet = 0;
        float ydet = 0;
        if (fitPolynomial(time, x, w, m, n, xCoeff, &xdet) && fitPolynomial(time, y, w, m, n, yCoeff, &ydet)) {
            outEstimate.time = newest.eventTime;
            outEstimate.degree = degree;
            outEstimate.confidence = xdet * ydet;
            for (uint32_t i = 0; i < n; ++i) {
                outEstimate.xCoeff[i] = xCoeff[i];
                outEstimate.yCoeff[i] = yCoeff[i];
            }
            return true;
        }
    }

    // 4. No fit: the newest position alone.
    outEstimate.xCoeff[0] = x[0];
    outEstimate.yCoeff[0] = y[0];
    outEstimate.time = newest.eventTime;
    outEstimate.degree = 0;
    outEstimate.confidence = 1;
    return true;
}

float LeastSquaresVelocityTrackerStrategy::chooseWeight(uint32_t index) const
{
    // Times in milliseconds.
    switch (m_weighting) {
    case WEIGHTING_DELTA: {
        // Samples that follow closely on the previous one count less.
        if (index == m_index) return 1.0f;
        const uint32_t nextIndex = (index + 1) % HISTORY_SIZE;
        const float deltaMillis =
            static_cast<float>(m_movements[nextIndex].eventTime - m_movements[index].eventTime) * 0.000001f;
        if (deltaMillis < 0) return 0.5f;
        if (deltaMillis < 10) return static_cast<float>(0.5 + deltaMillis * 0.05);
        return 1.0f;
    }
    case WEIGHTING_CENTRAL: {
        // The samples between 10 and 50 ms old count most.
        const float ageMillis =
            static_cast<float>(m_movements[m_index].eventTime - m_movements[index].eventTime) * 0.000001f;
        if (ageMillis < 0) return 0.5f;
        if (ageMillis < 10) return static_cast<float>(0.5 + ageMillis * 0.05);
        if (ageMillis < 50) return 1.0f;
        if (ageMillis < 60) return static_cast<float>(0.5 + (60 - ageMillis) * 0.05);
        return 0.5f;
    }
    case WEIGHTING_RECENT: {
        // The samples of the last 50 ms count most.
        const float ageMillis =
            static_cast<float>(m_movements[m_index].eventTime - m_movements[index].eventTime) * 0.000001f;
        if (ageMillis < 50) return 1.0f;
        if (ageMillis < 100) return 0.5f + (100 - ageMillis) * 0.01f;
        return 0.5f;
    }
    case WEIGHTING_NONE:
    default:
        return 1.0f;
    }
}

}  // namespace android
