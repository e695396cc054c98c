"""The Gemini transcription exchange done in Python with httpx, for the
LM-transcription benchmark: base64 of the audio, the JSON request body, one
POST, json.loads of the reply and of the answer text, and the segment checks.

    python3 bench/lm_transcription_compare.py URL AUDIO_FILE ITERATIONS

Prints the mean seconds per exchange.
"""
import base64
import json
import sys
import time

import httpx

SYSTEM = "You are a transcription assistant."
USER = "Please transcribe the audio from the attached media file."
SCHEMA = {
    "type": "OBJECT",
    "properties": {
        "audio_transcripts": {
            "type": "ARRAY",
            "items": {
                "type": "OBJECT",
                "properties": {
                    "text": {"type": "STRING"},
                    "start_time": {"type": "NUMBER"},
                    "end_time": {"type": "NUMBER"},
                    "lang_id": {"type": "STRING", "nullable": True},
                },
                "required": ["text", "start_time", "end_time"],
            },
        }
    },
    "required": ["audio_transcripts"],
}


def exchange(client, url, audio):
    body = {
        "contents": [{"role": "user", "parts": [
            {"text": USER},
            {"inline_data": {"mime_type": "audio/wav", "data": base64.b64encode(audio).decode("ascii")}},
        ]}],
        "systemInstruction": {"parts": [{"text": SYSTEM}]},
        "generationConfig": {"responseMimeType": "application/json", "responseSchema": SCHEMA},
    }
    reply = client.post(url, content=json.dumps(body), headers={"Content-Type": "application/json",
                                                                  "x-goog-api-key": "bench-key"})
    reply.raise_for_status()
    answer = json.loads(reply.content)
    text = "".join(p["text"] for p in answer["candidates"][0]["content"]["parts"])
    segments = json.loads(text)["audio_transcripts"]
    if not isinstance(segments, list) or not segments:
        raise ValueError("no segments")
    for s in segments:
        if not isinstance(s["text"], str) or not isinstance(s["start_time"], (int, float)) \
                or not isinstance(s["end_time"], (int, float)):
            raise ValueError("bad segment")
    return segments


def main():
    url, path, iterations = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(path, "rb") as f:
        audio = f.read()
    with httpx.Client(timeout=60) as client:
        exchange(client, url, audio)  # warm-up
        start = time.perf_counter()
        for _ in range(iterations):
            exchange(client, url, audio)
        print((time.perf_counter() - start) / iterations)


if __name__ == "__main__":
    main()
