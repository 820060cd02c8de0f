#version 440
// The soft shadow of a rectangle with round corners: the rectangle blurred by a Gaussian of deviation
// `sigma`, in `color`. The effect's item is larger than the box by `margin` on every side, so the blur
// has room; the box sits centred in it.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color;
    vec2 boxSize;
    float radius;
    float sigma;
    float margin;
};

float roundedBoxDistance(vec2 p, vec2 halfSize, float r)
{
    vec2 q = abs(p) - halfSize + r;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

// The error function to about 5e-4 (Abramowitz and Stegun 7.1.27).
float erfApprox(float x)
{
    float a = abs(x);
    float t = 1.0 + (0.278393 + (0.230389 + (0.000972 + 0.078108 * a) * a) * a) * a;
    t *= t;
    return sign(x) * (1.0 - 1.0 / (t * t));
}

void main()
{
    vec2 area = boxSize + 2.0 * margin;
    vec2 p = qt_TexCoord0 * area - area * 0.5;
    float d = roundedBoxDistance(p, boxSize * 0.5, radius);
    // A straight edge blurred by a Gaussian falls off as its integral; the corners follow the same
    // curve along their distance, which is close enough at these sizes.
    float shade = 0.5 - 0.5 * erfApprox(d / (sigma * 1.41421356));
    fragColor = color * shade * qt_Opacity;
}
