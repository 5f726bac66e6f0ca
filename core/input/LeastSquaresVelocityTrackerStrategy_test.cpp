/*
 * Checks the least-squares velocity fit against cases worked out by hand and against a second fit
 * done in double precision. Samples go in through addSample, oldest first, and estimate then fits
 * a polynomial over the samples that hold the pointer, with time zero at the newest one, so
 * coefficient 0 is a position and coefficient 1 a velocity per second. The tests cover the choice
 * of degree, the weightings, the three limits on how far back the fit looks (age, pointer gap,
 * ring size) and the fallback when no fit can be made.
 */
#include "core/input/LeastSquaresVelocityTrackerStrategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace android;

namespace {

constexpr nsecs_t kMs = 1000000;
const BitSet32 kId0(BitSet32::valueForBit(0));
using Lsq = LeastSquaresVelocityTrackerStrategy;

struct Sample {
    nsecs_t time;
    float x;
    float y;
};

// Adds each sample for pointer 0 alone, in list order, so the last entry becomes the newest. kId0
// has one bit set, which is why one Position is enough for the call.
void feed(Lsq& strategy, const std::vector<Sample>& samples)
{
    for (const Sample& s : samples) {
        const Position p{s.x, s.y};
        strategy.addSample(s.time, kId0, &p);
    }
}

// Weighted least squares by the normal equations in double precision: minimises
// sum w^2 (v - p(t))^2, an independent check of the QR fit.
std::vector<double> referenceFit(const std::vector<double>& t, const std::vector<double>& v,
                                 const std::vector<double>& w, int n, double* det)
{
    const size_t m = t.size();
    // Each row holds the n matrix entries and, in column n, the right-hand side. The weight is
    // squared because it scales the residual, not its square. For the newest sample t is 0 and
    // std::pow(0, 0) gives 1, so it still counts in the constant term.
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    for (size_t h = 0; h < m; ++h) {
        const double ww = w[h] * w[h];
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) a[i][j] += ww * std::pow(t[h], i + j);
            a[i][n] += ww * std::pow(t[h], i) * v[h];
        }
    }
    // Elimination without pivoting: a[c][c] must not be zero, which holds while at least n sample
    // times differ and their weights are not zero. The caller here has 11 distinct times for n =
    // 3.
    for (int c = 0; c < n; ++c) {
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
        }
    }
    std::vector<double> b(n);
    for (int i = n - 1; i >= 0; --i) {
        double s = a[i][n];
        for (int j = i + 1; j < n; ++j) s -= a[i][j] * b[j];
        b[i] = s / a[i][i];
    }
    // The mean is unweighted although both sums of squares carry the weights; the confidence
    // compared in the test depends on this mix.
    double mean = 0;
    for (double value : v) mean += value;
    mean /= static_cast<double>(m);
    double sserr = 0;
    double sstot = 0;
    for (size_t h = 0; h < m; ++h) {
        double p = 0;
        for (int i = 0; i < n; ++i) p += b[i] * std::pow(t[h], i);
        sserr += w[h] * w[h] * (v[h] - p) * (v[h] - p);
        sstot += w[h] * w[h] * (v[h] - mean) * (v[h] - mean);
    }
    *det = sstot > 0.000001 ? 1 - sserr / sstot : 1;
    return b;
}

// The sample weights as the weighting rules give them (times in ms), newest first.
std::vector<double> referenceWeights(Lsq::Weighting weighting, const std::vector<Sample>& newestFirst)
{
    std::vector<double> w;
    const double newest = static_cast<double>(newestFirst[0].time) / kMs;
    for (size_t i = 0; i < newestFirst.size(); ++i) {
        const double age = newest - static_cast<double>(newestFirst[i].time) / kMs;
        double weight = 1.0;
        // DELTA looks at the gap to the next newer sample, so the newest has none and keeps 1.0.
        // The sample at 1041 ms lies 3 ms before the one at 1044 ms and gets 0.5 + 3 * 0.05 =
        // 0.65.
        if (weighting == Lsq::WEIGHTING_DELTA && i > 0) {
            const double d = static_cast<double>(newestFirst[i - 1].time - newestFirst[i].time) / kMs;
            weight = d < 0 ? 0.5 : d < 10 ? 0.5 + d * 0.05 : 1.0;
        } else if (weighting == Lsq::WEIGHTING_CENTRAL) {
            // Ages count back from the newest sample. In the test data 1086 ms is 7 ms old and
            // weighs 0.85, and 1041 ms is 52 ms old and weighs 0.5 + 8 * 0.05 = 0.9.
            weight = age < 0    ? 0.5
                     : age < 10 ? 0.5 + age * 0.05
                     : age < 50 ? 1.0
                     : age < 60 ? 0.5 + (60 - age) * 0.05
                                : 0.5;
        } else if (weighting == Lsq::WEIGHTING_RECENT) {
            weight = age < 50 ? 1.0 : age < 100 ? 0.5 + (100 - age) * 0.01 : 0.5;
        }
        w.push_back(weight);
    }
    return w;
}

TEST(LeastSquaresStrategyTest, DegreeGrowsWithTheSamplesUpToTheConfiguredOne)
{
    struct Case {
        uint32_t configured;
        int samples;
        nsecs_t step;
        uint32_t degree;
    };
    // (A cubic column of times only milliseconds apart is too small to pass the
    // independence check, so the cubic cases use wider steps.)
    for (const Case& c : {Case{2, 1, 8 * kMs, 0}, Case{2, 2, 8 * kMs, 1}, Case{2, 3, 8 * kMs, 2},
                          Case{2, 10, 8 * kMs, 2}, Case{1, 10, 8 * kMs, 1}, Case{3, 3, 30 * kMs, 2},
                          Case{3, 4, 30 * kMs, 3}}) {
        Lsq strategy(c.configured);
        std::vector<Sample> samples;
        // x curves and y falls by 1 per step, so with 8 ms steps the y velocity is -1 / 0.008 =
        // -125 per second whatever the degree.
        for (int i = 0; i < c.samples; ++i) samples.push_back({i * c.step, i * 3.0f + i * i * 0.5f, 7.0f - i});
        feed(strategy, samples);
        VelocityEstimate estimate;
        ASSERT_TRUE(strategy.estimate(0, estimate));
        EXPECT_EQ(c.degree, estimate.degree) << c.configured << "/" << c.samples;
        EXPECT_EQ(samples.back().time, estimate.time);
        if (c.degree == 0) {
            EXPECT_EQ(samples.back().x, estimate.xCoeff[0]);
            EXPECT_EQ(samples.back().y, estimate.yCoeff[0]);
        } else {
            // y is a straight line: every fit finds its slope of -1 per step.
            EXPECT_NEAR(-1.0 / (static_cast<double>(c.step) * 1e-9), estimate.yCoeff[1], 0.5);
        }
    }
    Lsq empty(2);
    VelocityEstimate estimate;
    EXPECT_FALSE(empty.estimate(0, estimate));
}

TEST(LeastSquaresStrategyTest, WeightedFitsMatchAReferenceFit)
{
    // Uneven times reach every branch of the weightings: gaps under and over
    // 10 ms, ages under 10, 10-50, 50-60, 60-100 ms.
    const std::vector<Sample> samples = {
        {1000 * kMs, 0.0f, 0.0f},   {1012 * kMs, 9.0f, 1.0f},   {1019 * kMs, 15.0f, 3.0f},
        {1030 * kMs, 27.0f, 2.0f},  {1041 * kMs, 35.0f, 6.0f},  {1044 * kMs, 39.0f, 5.0f},
        {1062 * kMs, 60.0f, 9.0f},  {1066 * kMs, 63.0f, 11.0f}, {1080 * kMs, 81.0f, 10.0f},
        {1086 * kMs, 86.0f, 14.0f}, {1093 * kMs, 96.0f, 13.0f},
    };
    std::vector<Sample> newestFirst(samples.rbegin(), samples.rend());
    std::vector<double> t, x, y;
    for (const Sample& s : newestFirst) {
        // Times become seconds relative to the newest sample, so they run from 0 down to -0.093.
        t.push_back(-static_cast<double>(newestFirst[0].time - s.time) * 1e-9);
        x.push_back(s.x);
        y.push_back(s.y);
    }
    for (Lsq::Weighting weighting :
         {Lsq::WEIGHTING_NONE, Lsq::WEIGHTING_DELTA, Lsq::WEIGHTING_CENTRAL, Lsq::WEIGHTING_RECENT}) {
        Lsq strategy(2, weighting);
        feed(strategy, samples);
        VelocityEstimate estimate;
        ASSERT_TRUE(strategy.estimate(0, estimate));
        ASSERT_EQ(2u, estimate.degree);

        const std::vector<double> w = referenceWeights(weighting, newestFirst);
        double xdet = 0, ydet = 0;
        const std::vector<double> bx = referenceFit(t, x, w, 3, &xdet);
        const std::vector<double> by = referenceFit(t, y, w, 3, &ydet);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(bx[i], estimate.xCoeff[i], std::fabs(bx[i]) * 2e-3 + 1e-2) << weighting << " x" << i;
            EXPECT_NEAR(by[i], estimate.yCoeff[i], std::fabs(by[i]) * 2e-3 + 1e-2) << weighting << " y" << i;
        }
        // The confidence is the product of the two determinations; the samples do not lie on a
        // parabola, so it must stay below 1.
        EXPECT_NEAR(xdet * ydet, estimate.confidence, 1e-4) << weighting;
        EXPECT_LT(estimate.confidence, 1.0f);
    }
}

TEST(LeastSquaresStrategyTest, OldSamplesAndSamplesWithoutThePointerEndTheWalk)
{
    // An outlier exactly 100 ms old is fitted; one older than that is not.
    for (nsecs_t age : {100 * kMs, 100 * kMs + 1}) {
        Lsq strategy(1);
        // The last two samples alone give 8 units in 8 ms, 1000 per second. With the 5000 at time
        // 0 included the line falls steeply, so the sign of the slope shows whether it was fitted.
        feed(strategy, {{0, 5000.0f, 0.0f}, {age - 8 * kMs, 992.0f, 0.0f}, {age, 1000.0f, 0.0f}});
        VelocityEstimate estimate;
        ASSERT_TRUE(strategy.estimate(0, estimate));
        if (age > Lsq::HORIZON) {
            EXPECT_NEAR(1000.0f, estimate.xCoeff[1], 1.0f);
        } else {
            EXPECT_LT(estimate.xCoeff[1], 0.0f);  // pulled down by the outlier
        }
    }

    // A sample that lacks the pointer hides everything older.
    Lsq strategy(1);
    feed(strategy, {{0, 5000.0f, 0.0f}});
    const Position other{1.0f, 1.0f};
    strategy.addSample(8 * kMs, BitSet32(BitSet32::valueForBit(3)), &other);
    feed(strategy, {{16 * kMs, 16.0f, 0.0f}, {24 * kMs, 24.0f, 0.0f}});
    VelocityEstimate estimate;
    ASSERT_TRUE(strategy.estimate(0, estimate));
    EXPECT_NEAR(1000.0f, estimate.xCoeff[1], 1.0f);
    EXPECT_FALSE(strategy.estimate(3, estimate));

    // removePointers takes the pointer out of the newest sample.
    strategy.removePointers(kId0);
    EXPECT_FALSE(strategy.estimate(0, estimate));
}

TEST(LeastSquaresStrategyTest, SamplesAtOneTimeFallBackToTheNewestPosition)
{
    Lsq strategy(2);
    // Equal times leave the time column all zero, so no slope can be found; estimate still
    // succeeds with degree 0 and the newest position.
    feed(strategy, {{50 * kMs, 1.0f, 2.0f}, {50 * kMs, 3.0f, 4.0f}, {50 * kMs, 5.0f, 6.0f}});
    VelocityEstimate estimate;
    ASSERT_TRUE(strategy.estimate(0, estimate));
    EXPECT_EQ(0u, estimate.degree);
    EXPECT_EQ(5.0f, estimate.xCoeff[0]);
    EXPECT_EQ(6.0f, estimate.yCoeff[0]);
    EXPECT_EQ(0.0f, estimate.xCoeff[1]);
    EXPECT_EQ(1.0f, estimate.confidence);
    EXPECT_EQ(50 * kMs, estimate.time);
}

TEST(LeastSquaresStrategyTest, ResetAndTheRingKeepOnlyTheRecentHistory)
{
    Lsq strategy(1);
    // More than a ring's worth: the fit sees the last 20 samples only.
    std::vector<Sample> samples;
    // Samples 10 to 29 rise 4 units per 4 ms and span 76 ms, inside the 100 ms horizon. Samples 4
    // to 9 would be within it too, so it is the ring's size that keeps them out.
    for (int i = 0; i < 30; ++i) samples.push_back({i * 4 * kMs, i < 10 ? -1000.0f * i : 4.0f * i, 0.0f});
    feed(strategy, samples);
    VelocityEstimate estimate;
    ASSERT_TRUE(strategy.estimate(0, estimate));
    EXPECT_NEAR(1000.0f, estimate.xCoeff[1], 1.0f);

    strategy.reset();
    EXPECT_FALSE(strategy.estimate(0, estimate));
    feed(strategy, {{200 * kMs, 7.0f, 8.0f}});
    ASSERT_TRUE(strategy.estimate(0, estimate));
    EXPECT_EQ(0u, estimate.degree);  // nothing from before the reset
}

TEST(LeastSquaresStrategyTest, FitOfAnExactPolynomialIsExact)
{
    // y = 3 - 2t + 0.5t^2 through five points.
    const float t[] = {0.0f, -0.01f, -0.02f, -0.03f, -0.04f};
    const float w[] = {1, 1, 1, 1, 1};
    float y[5];
    for (int i = 0; i < 5; ++i) y[i] = 3 - 2 * t[i] + 0.5f * t[i] * t[i];
    float b[3];
    float det = 0;
    // Here 5 is the number of points and 3 the number of coefficients, one more than the degree.
    ASSERT_TRUE(fitPolynomial(t, y, w, 5, 3, b, &det));
    EXPECT_NEAR(3.0f, b[0], 1e-4f);
    EXPECT_NEAR(-2.0f, b[1], 1e-2f);
    EXPECT_NEAR(1.0f, det, 1e-4f);

    // A constant has no spread: the determination is 1 by definition.
    const float flat[] = {4, 4, 4, 4, 4};
    ASSERT_TRUE(fitPolynomial(t, flat, w, 5, 2, b, &det));
    EXPECT_EQ(1.0f, det);
    EXPECT_NEAR(0.0f, b[1], 1e-3f);
}

}  // namespace
