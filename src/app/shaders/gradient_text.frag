#version 440
// Paints the source (a text drawn into a texture) with a left-to-right gradient of three stops; left
// of the first stop and right of the last the end colours hold.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color0;
    vec4 color1;
    vec4 color2;
    float stop0;
    float stop1;
    float stop2;
};

layout(binding = 1) uniform sampler2D source;

void main()
{
    float x = qt_TexCoord0.x;
    vec4 paint = x <= stop1
        ? mix(color0, color1, clamp((x - stop0) / max(stop1 - stop0, 1e-6), 0.0, 1.0))
        : mix(color1, color2, clamp((x - stop1) / max(stop2 - stop1, 1e-6), 0.0, 1.0));
    fragColor = paint * texture(source, qt_TexCoord0).a * qt_Opacity;
}
