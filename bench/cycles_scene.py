# Run inside Blender (blender -b --factory-startup --python bench/cycles_scene.py -- ARGS):
# builds the scene bench_cycles_scene wrote and renders it with Cycles to linear light, saved
# as a NumPy array (RGBA, rows top first) for bench/cycles_compare.py to expose and tone map.
#
#   -- SCENE.json ENVIRONMENT.hdr PICTURES_DIR SAMPLES OUT.npy
#
# The material is glTF's metallic-roughness as Blender renders it (the Principled BSDF, which
# Blender's own glTF importer maps it to), with the clear coat laid over it as
# KHR_materials_clearcoat lays it: the base dimmed by the coat's Fresnel, the coat's GGX on top.
# The Principled BSDF's own clearcoat is Disney's (a quarter strength, another lobe), not that.
import json
import math
import sys
import time

import bpy
import numpy as np

args = sys.argv[sys.argv.index("--") + 1:]
scene_file, env_file, pictures, samples, out = args[0], args[1], args[2], int(args[3]), args[4]
# "mirrored": the map read as Blender reads its own, for the orientation check to refute.
mirrored = len(args) > 5 and args[5] == "mirrored"
with open(scene_file) as f:
    shot = json.load(f)

# Roughness, metallic, coat and coat roughness of each finish and of paper, as
# render/PhysicalProgram.cpp's materialOf gives them.
FINISHES = {
    "matte": (0.85, 0, 0, 0),
    "satin": (0.7, 0, 1, 0.32),
    "gloss": (0.6, 0, 1, 0.06),
    "soft-touch": (0.8, 0, 0.8, 0.55),
    "metallic": (0.28, 1, 0, 0),
}
PAPER = (0.9, 0, 0, 0)

bpy.ops.wm.read_factory_settings(use_empty=True)
sc = bpy.context.scene


def to_linear(c):
    c = c / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def material(name, skin, params):
    rough, metal, coat, coat_rough = params
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nt = m.node_tree
    nt.nodes.clear()
    outn = nt.nodes.new("ShaderNodeOutputMaterial")
    bsdf = nt.nodes.new("ShaderNodeBsdfPrincipled")
    bsdf.distribution = "MULTI_GGX"
    bsdf.inputs["Roughness"].default_value = rough
    bsdf.inputs["Metallic"].default_value = metal
    bsdf.inputs["Specular"].default_value = 0.5  # F0 = 0.04, glTF's dielectric
    bsdf.inputs["Clearcoat"].default_value = 0
    bsdf.inputs["Sheen Tint"].default_value = 0
    if skin in ("wall", "pages"):
        rgb = shot["wall"] if skin == "wall" else [244, 239, 225]
        bsdf.inputs["Base Color"].default_value = [to_linear(c) for c in rgb] + [1]
    else:
        tex = nt.nodes.new("ShaderNodeTexImage")
        tex.image = bpy.data.images.load(f"{pictures}/{skin}.png")
        tex.image.colorspace_settings.name = "sRGB"
        tex.interpolation = "Linear"
        tex.extension = "EXTEND"
        nt.links.new(tex.outputs["Color"], bsdf.inputs["Base Color"])
    shader = bsdf.outputs["BSDF"]
    if coat > 0:
        fres = nt.nodes.new("ShaderNodeFresnel")
        fres.inputs["IOR"].default_value = 1.5
        weight = nt.nodes.new("ShaderNodeMath")
        weight.operation = "MULTIPLY"
        weight.inputs[1].default_value = coat
        nt.links.new(fres.outputs["Fac"], weight.inputs[0])
        glossy = nt.nodes.new("ShaderNodeBsdfGlossy")
        glossy.distribution = "GGX"
        glossy.inputs["Roughness"].default_value = coat_rough
        glossy.inputs["Color"].default_value = (1, 1, 1, 1)
        mix = nt.nodes.new("ShaderNodeMixShader")
        nt.links.new(weight.outputs["Value"], mix.inputs["Fac"])
        nt.links.new(shader, mix.inputs[1])
        nt.links.new(glossy.outputs["BSDF"], mix.inputs[2])
        shader = mix.outputs["Shader"]
    nt.links.new(shader, outn.inputs["Surface"])
    return m


cover = FINISHES[shot["finish"]]
# Our mesh's winding is not kept to one hand (the renderer draws both sides), and Cycles' Fresnel
# seen from behind is a glass's from inside: every triangle is turned to face out of the box,
# which is convex.
every = np.array([p for run in shot["runs"] for p in run["points"]])
middle = every.mean(axis=0)
for i, run in enumerate(shot["runs"]):
    pts, uvs = run["points"], run["uv"]
    faces = []
    for k in range(0, len(pts), 3):
        p0, p1, p2 = (np.array(pts[k + j]) for j in range(3))
        outward = np.dot(np.cross(p1 - p0, p2 - p0), p0 - middle) > 0
        faces.append((k, k + 1, k + 2) if outward else (k, k + 2, k + 1))
    mesh = bpy.data.meshes.new(f"run{i}")
    mesh.from_pydata(pts, [], faces)
    uv = mesh.uv_layers.new(name="UVMap")
    for loop in mesh.loops:
        uv.data[loop.index].uv = uvs[loop.vertex_index]
    mesh.validate()
    obj = bpy.data.objects.new(f"run{i}", mesh)
    sc.collection.objects.link(obj)
    mesh.materials.append(material(f"m{i}", run["skin"], PAPER if run["skin"] == "pages" else cover))

cam_data = bpy.data.cameras.new("camera")
cam_data.sensor_fit = "VERTICAL"
cam_data.angle_y = math.radians(shot["angle_y"])
cam_data.clip_start = 0.01
cam_data.clip_end = 10000
cam = bpy.data.objects.new("camera", cam_data)
from mathutils import Matrix, Vector

x, y, z, eye = (Vector(shot[k]) for k in ("cam_x", "cam_y", "cam_z", "eye"))
cam.matrix_world = Matrix(
    ((x[0], y[0], z[0], eye[0]), (x[1], y[1], z[1], eye[1]), (x[2], y[2], z[2], eye[2]), (0, 0, 0, 1))
)
sc.collection.objects.link(cam)
sc.camera = cam

world = bpy.data.worlds.new("environment")
world.use_nodes = True
wt = world.node_tree
wt.nodes.clear()
coord = wt.nodes.new("ShaderNodeTexCoord")
mapping = wt.nodes.new("ShaderNodeMapping")
mapping.vector_type = "VECTOR"
# Our map's columns run as Blender's own do (to the right as seen from inside); "mirrored" reads
# it the other way round, for the orientation check to refute.
mapping.inputs["Scale"].default_value = (1, -1 if mirrored else 1, 1)
envtex = wt.nodes.new("ShaderNodeTexEnvironment")
envtex.image = bpy.data.images.load(env_file)
envtex.image.colorspace_settings.name = "Linear"
envtex.interpolation = "Linear"
bg = wt.nodes.new("ShaderNodeBackground")
wout = wt.nodes.new("ShaderNodeOutputWorld")
wt.links.new(coord.outputs["Generated"], mapping.inputs["Vector"])
wt.links.new(mapping.outputs["Vector"], envtex.inputs["Vector"])
wt.links.new(envtex.outputs["Color"], bg.inputs["Color"])
wt.links.new(bg.outputs["Background"], wout.inputs["Surface"])
sc.world = world
world.cycles.sampling_method = "MANUAL"
world.cycles.sample_map_resolution = 1024

sc.render.engine = "CYCLES"
sc.cycles.device = "CPU"
sc.cycles.samples = samples
sc.cycles.use_adaptive_sampling = False
sc.cycles.use_denoising = False
sc.cycles.sample_clamp_direct = 0
sc.cycles.sample_clamp_indirect = 0
sc.cycles.blur_glossy = 0
sc.cycles.seed = 1
sc.render.film_transparent = True
sc.render.resolution_x = shot["width"]
sc.render.resolution_y = shot["height"]
sc.render.resolution_percentage = 100
sc.render.threads_mode = "AUTO"
sc.view_settings.view_transform = "Standard"
sc.view_settings.look = "None"
sc.view_settings.exposure = 0
sc.view_settings.gamma = 1
sc.render.image_settings.file_format = "OPEN_EXR"
sc.render.image_settings.color_depth = "32"
sc.render.image_settings.color_mode = "RGBA"
exr = out + ".exr"
sc.render.filepath = exr

start = time.time()
bpy.ops.render.render(write_still=True)
seconds = time.time() - start
img = bpy.data.images.load(exr)
w, h = img.size
px = np.array(img.pixels[:], dtype=np.float32).reshape(h, w, 4)[::-1]
np.save(out, px)
with open(out + ".time", "w") as f:
    f.write(f"{seconds:.3f}\n")
print(f"cycles: {samples} samples in {seconds:.1f} s")
