#version 440
// Keeps of the source only what lies inside a rectangle of its size with round corners, with a
// one-pixel soft edge so the corners stay smooth.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 boxSize;
    float radius;
};

layout(binding = 1) uniform sampler2D source;

// Signed distance from p (relative to the centre) to the edge of the rounded rectangle: negative inside.
float roundedBoxDistance(vec2 p, vec2 halfSize, float r)
{
    vec2 q = abs(p) - halfSize + r;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

void main()
{
    vec2 p = qt_TexCoord0 * boxSize - boxSize * 0.5;
    float coverage = clamp(0.5 - roundedBoxDistance(p, boxSize * 0.5, radius), 0.0, 1.0);
    fragColor = texture(source, qt_TexCoord0) * coverage * qt_Opacity;
}
