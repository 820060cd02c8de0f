#version 440
// Draws the source picture in one colour: its coverage (alpha) is kept, its own colours give way to
// `color` as far as that colour is opaque.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color;
};

layout(binding = 1) uniform sampler2D source;

void main()
{
    vec4 pixel = texture(source, qt_TexCoord0);
    // Both colours arrive premultiplied: unpremultiply, mix, premultiply with the picture's alpha.
    vec3 own = pixel.rgb / max(pixel.a, 1.0 / 256.0);
    vec3 tint = color.rgb / max(color.a, 1.0 / 256.0);
    fragColor = vec4(mix(own, tint, color.a) * pixel.a, pixel.a) * qt_Opacity;
}
